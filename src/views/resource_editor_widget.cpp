#include "views/resource_editor_widget.h"

#include "data/crash_guard.h"
#include "data/data_records.h"
#include "data/generation_settings.h"
#include "data/path_utils.h"
#include "data/reference_tracker.h"
#include "generation/generation_tasks.h"
#include "host/view_host.h"
#include "ui/resizable_text_edit.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"
#include "views/storyboard_list_widget.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace cq::resource_editor {
namespace {

const QString TYPE_LINE = QStringLiteral("line");
const QString TYPE_TEXT = QStringLiteral("text");
const QString TYPE_IMAGE = QStringLiteral("image");
const QString TYPE_REFERENCE_IMAGES = QStringLiteral("reference_images");
const QString TYPE_STRING_LIST = QStringLiteral("string_list");

QString field_type(const ResourceFieldSpec& field)
{
    return field.type.isEmpty() ? TYPE_LINE : field.type;
}

QString text_style()
{
    return QStringLiteral("border: 1px solid #ddd; border-radius: 4px; padding: 5px; font-size: %1px;")
        .arg(get_prompt_font_size());
}

QString list_type_label(const QString& list_type)
{
    if (list_type == QLatin1String("img"))
        return QStringLiteral("图片");
    if (list_type == QLatin1String("video"))
        return QStringLiteral("视频");
    if (list_type == QLatin1String("scene"))
        return QStringLiteral("场景");
    return list_type;
}

bool shows_record(const Json* record)
{
    return record && record->is_object() && !record->empty();
}

// The field of the page's table with that key, or null.
const ResourceFieldSpec* find_field(const std::vector<ResourceFieldSpec>& fields, const QString& key)
{
    const auto it =
        std::find_if(fields.begin(), fields.end(), [&](const ResourceFieldSpec& f) { return f.key == key; });
    return it == fields.end() ? nullptr : &*it;
}

}  // namespace

// --- the form ------------------------------------------------------------------------------

ResourceDetailPanel::ResourceDetailPanel(std::vector<ResourceFieldSpec> fields, QString name_key, QWidget* parent,
                                         ImageSelectCallback image_select_callback)
    : QWidget(parent), fields_(std::move(fields)), name_key_(std::move(name_key))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* form = new QFormLayout(content);
    form->setSpacing(10);
    form->setContentsMargins(12, 12, 12, 12);
    scroll->setWidget(content);

    const ImageSelectCallback picker = guarded_picker(std::move(image_select_callback));
    const bool character_page = name_key_ == QLatin1String("name");
    for (const ResourceFieldSpec& field : fields_) {
        const QString key = field.key;
        const QString type = field_type(field);
        const auto edited = [this, key] { guarded_call(QStringLiteral("编辑字段"), [&] { on_value_changed(key); }); };
        QWidget* widget = nullptr;
        if (type == TYPE_TEXT) {
            QTextEdit* box = nullptr;
            if (character_page) {
                auto* resizable =
                    new ResizableTextEdit(content, QStringLiteral("character_%1_height").arg(key), 81, 27);
                box = resizable->text_edit;
                widget = resizable;
            } else {
                box = new QTextEdit(content);
                box->setMinimumHeight(40);
                // Tab moves on, as from the character page's boxes (the
                // resizable box does so itself); a pasted tab stays.
                box->setTabChangesFocus(true);
                widget = box;
            }
            box->setAcceptRichText(false);
            box->setStyleSheet(text_style());
            box->setAccessibleName(field.label);
            connect(box, &QTextEdit::textChanged, this, edited);
        } else if (type == TYPE_IMAGE) {
            auto* selector = new ImageSelectorWidget(content, picker);
            connect(selector, &ImageSelectorWidget::image_changed, this, edited);
            if (field.generate) {
                const QString generate_type = field.generate->type;
                const QString label = field.generate->label.isEmpty() ? QStringLiteral("生成") : field.generate->label;
                selector->add_generate_button(label,
                                              [this, key, generate_type] { on_generate_clicked(key, generate_type); });
            }
            connect(selector->add_final_prompt_button(), &QPushButton::clicked, this,
                    [this, key] { emit final_prompt_requested(key); });
            if (field.generate)
                selector->add_history_button(QStringLiteral("生成历史"),
                                             [this, key] { emit gen_history_requested(key); });
            selector->modify_callback = [this, key](const QString& path) {
                if (modify_image_callback)
                    modify_image_callback(path, key);
            };
            selector->history_callback = [this, key](const QString& path) {
                if (history_image_callback)
                    history_image_callback(path, key);
            };
            selector->setAccessibleName(field.label);
            widget = selector;
        } else if (type == TYPE_REFERENCE_IMAGES) {
            auto* grid = new ReferenceImagesWidget(Json::array(), field.label, content, {}, picker);
            grid->on_changed = edited;
            widgets_[key] = grid;
            form->addRow(grid);
            continue;
        } else if (type == TYPE_STRING_LIST) {
            auto* list = new StringListEdit(content);
            list->setAccessibleName(field.label);
            connect(list, &StringListEdit::changed, this, edited);
            widget = list;
        } else {
            auto* line = new QLineEdit(content);
            line->setAccessibleName(field.label);
            if (type == TYPE_LINE)
                connect(line, &QLineEdit::textChanged, this, edited);
            widget = line;
        }
        widgets_[key] = widget;
        form->addRow(field.label + QStringLiteral(":"), widget);
    }
    setEnabled(false);
}

ImageSelectCallback ResourceDetailPanel::guarded_picker(ImageSelectCallback picker)
{
    if (!picker)
        return {};
    QPointer<ResourceDetailPanel> self(this);
    return [self, picker](const QString& current, const QString& name, std::function<void(const QString&)> answer) {
        if (!self)
            return;
        const auto asked_for = self->shown_identity ? self->shown_identity() : std::nullopt;
        picker(current, name, [self, asked_for, answer = std::move(answer)](const QString& chosen) {
            if (!self || chosen.isEmpty())
                return;
            const auto now = self->shown_identity ? self->shown_identity() : std::nullopt;
            if (asked_for != now) {
                // The user went on to another record while the picker was
                // open: the picture belongs to the one it was chosen for.
                const QString name_then = asked_for ? asked_for->second : QString();
                prompts_or_widgets(self->prompts)
                    .warning(self, QStringLiteral("图片未写入"),
                             QStringLiteral("选择图片期间当前显示的项已变更（原为“%1”），所选图片未写入，请重新选择。")
                                 .arg(name_then));
                return;
            }
            answer(chosen);
        });
    };
}

void ResourceDetailPanel::set_prompts(UserPrompts* given)
{
    prompts = given;
    for (const auto& [key, widget] : widgets_) {
        if (auto* selector = qobject_cast<ImageSelectorWidget*>(widget))
            selector->prompts = given;
        else if (auto* grid = qobject_cast<ReferenceImagesWidget*>(widget))
            grid->prompts = given;
    }
}

QWidget* ResourceDetailPanel::field_widget(const QString& key) const
{
    const auto it = widgets_.find(key);
    return it == widgets_.end() ? nullptr : it->second;
}

ImageSelectorWidget* ResourceDetailPanel::image_selector(const QString& key) const
{
    return qobject_cast<ImageSelectorWidget*>(field_widget(key));
}

void ResourceDetailPanel::set_item(const Json* record, const QString& default_dir, const QString& default_name)
{
    blocked_ = true;
    default_name_ = default_name;
    shown_ = shows_record(record);
    for (const ResourceFieldSpec& field : fields_) {
        QWidget* widget = field_widget(field.key);
        const std::string key = ss(field.key);
        const Json* value = shown_ ? json_find(*record, key.c_str()) : nullptr;
        const QString text = value ? value_text(*value) : QString();
        const QString type = field_type(field);
        if (type == TYPE_TEXT) {
            auto* resizable = qobject_cast<ResizableTextEdit*>(widget);
            QTextEdit* box = resizable ? resizable->text_edit : qobject_cast<QTextEdit*>(widget);
            if (box)
                box->setPlainText(text);
        } else if (type == TYPE_IMAGE) {
            auto* selector = qobject_cast<ImageSelectorWidget*>(widget);
            selector->set_default_dir(default_dir);
            selector->set_path(value && json_truthy(*value) ? text : QString(), default_name);
        } else if (type == TYPE_REFERENCE_IMAGES) {
            static_cast<ReferenceImagesWidget*>(widget)->set_images(value && value->is_array() ? *value
                                                                                               : Json::array());
        } else if (type == TYPE_STRING_LIST) {
            static_cast<StringListEdit*>(widget)->set_values(value ? *value : Json());
        } else if (type == TYPE_LINE) {
            static_cast<QLineEdit*>(widget)->setText(text);
        }
    }
    setEnabled(shown_);
    blocked_ = false;
}

void ResourceDetailPanel::on_value_changed(const QString& key)
{
    if (blocked_ || !shown_ || !record_for_edit)
        return;
    Json* record = record_for_edit();
    if (!shows_record(record))
        return;
    const ResourceFieldSpec* field = find_field(fields_, key);
    if (!field)
        return;
    QWidget* widget = field_widget(key);
    const std::string k = ss(key);
    const QString type = field_type(*field);
    if (type == TYPE_LINE) {
        (*record)[k] = ss(static_cast<QLineEdit*>(widget)->text());
    } else if (type == TYPE_TEXT) {
        auto* resizable = qobject_cast<ResizableTextEdit*>(widget);
        QTextEdit* box = resizable ? resizable->text_edit : qobject_cast<QTextEdit*>(widget);
        (*record)[k] = ss(box->toPlainText());
    } else if (type == TYPE_IMAGE) {
        (*record)[k] = ss(normalize_path(static_cast<ImageSelectorWidget*>(widget)->get_path()));
    } else if (type == TYPE_REFERENCE_IMAGES) {
        (*record)[k] = static_cast<ReferenceImagesWidget*>(widget)->images();
    } else if (type == TYPE_STRING_LIST) {
        (*record)[k] = json_text_array(static_cast<StringListEdit*>(widget)->get_values());
    } else {
        return;
    }
    emit value_changed();
}

void ResourceDetailPanel::on_generate_clicked(const QString& key, const QString& generate_type)
{
    emit generate_image_requested(key, generate_type);
}

void ResourceDetailPanel::show_image_path(const QString& key, const QString& path)
{
    if (ImageSelectorWidget* selector = image_selector(key)) {
        const bool was = blocked_;
        blocked_ = true;
        selector->set_path(path, default_name_);
        blocked_ = was;
    }
}

void ResourceDetailPanel::set_generating(const QString& key, bool on)
{
    if (ImageSelectorWidget* selector = image_selector(key))
        selector->set_generating(on);
}

// --- the page ------------------------------------------------------------------------------

ResourceEditorWidget::ResourceEditorWidget(ViewHost& host, const QString& name_key,
                                           const std::vector<ResourceFieldSpec>& fields,
                                           ImageSelectCallback image_select_callback, const QString& resource_type)
    : ResourceEditorView(name_key, fields, image_select_callback, resource_type, host.host_widget()), host_(host)
{
    // The snapshot comes first, so every later subscriber (the window's
    // save) sees the history already holding the change.
    connect(this, &ResourceEditorView::data_changed, this,
            [this] { guarded_call(QStringLiteral("资源历史"), [this] { take_snapshot(); }); });
    for (const ResourceFieldSpec& field : fields)
        if (field_type(field) == TYPE_IMAGE)
            image_keys_.push_back(field.key);

    delete list_widget;
    auto* list = new ResourceListWidget(this);
    list_widget = list;
    list->setAccessibleName(kind_word() + QStringLiteral("列表"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    not_loaded_label = new QLabel(this);
    not_loaded_label->setTextFormat(Qt::PlainText);  // it names a file path
    not_loaded_label->setWordWrap(true);
    not_loaded_label->setContentsMargins(10, 6, 10, 6);
    not_loaded_label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-weight: bold; }").arg(theme_hex("danger")));
    not_loaded_label->hide();
    layout->addWidget(not_loaded_label);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(8);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #2196F3; }"));
    layout->addWidget(splitter);

    auto* left = new QWidget(splitter);
    left->setMinimumWidth(260);
    left->setMaximumWidth(320);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(6, 6, 6, 6);
    left_layout->setSpacing(6);
    left_layout->addWidget(list);
    const auto button = [this](const char* text, const char* kind, const char* key, std::function<void()> run,
                               bool new_row = false) {
        ToolbarButtonSpec button_desc;
        button_desc.new_row = new_row;
        button_desc.text = QString::fromUtf8(text);
        button_desc.kind = QString::fromLatin1(kind);
        button_desc.key = QString::fromLatin1(key);
        button_desc.callback = guarded(button_desc.text, std::move(run));
        return button_desc;
    };
    auto [toolbar, buttons] =
        create_bottom_toolbar({button("新增", "success", "add", [this] { add_item(); }),
                               button("删除", "danger", "delete", [this] { delete_item(); }),
                               button("上移", "primary", "up", [this] { move_item(-1); }),
                               button("下移", "primary", "down", [this] { move_item(1); }),
                               // Its own row, as under the shot list: five buttons don't fit the list's width.
                               button(
                                   "批量生成", "warning", "batch", [this] { emit batch_generate_requested(); }, true)},
                              left);
    toolbar_buttons = buttons;
    for (QPushButton* b : toolbar_buttons)
        b->setAccessibleName(b->text());
    left_layout->addWidget(toolbar);

    auto* right = new QWidget(splitter);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(0);
    detail_panel = new ResourceDetailPanel(fields, name_key, right, image_select_callback);
    detail_panel->set_prompts(&host_.prompts());
    detail_panel->record_for_edit = [this] { return shown_row_ >= 0 ? record(shown_row_) : nullptr; };
    detail_panel->shown_identity = [this]() -> std::optional<std::pair<int, QString>> {
        if (shown_row_ < 0 || !record(shown_row_))
            return std::nullopt;
        return std::make_pair(shown_row_, display_name(shown_row_));
    };
    detail_panel->modify_image_callback = [this](const QString& path, const QString& key) {
        const int row = current_row();
        if (row >= 0 && modify_image_callback)
            modify_image_callback(path, key, row, this->resource_type());
    };
    detail_panel->history_image_callback = [this](const QString& path, const QString& key) {
        const int row = current_row();
        if (row >= 0 && history_image_callback)
            history_image_callback(path, key, row, this->resource_type());
    };
    right_layout->addWidget(detail_panel, 1);

    auto* refs_panel = new QWidget(right);
    refs_panel->setMaximumHeight(180);
    auto* refs_layout = new QVBoxLayout(refs_panel);
    refs_layout->setContentsMargins(8, 8, 8, 8);
    refs_layout->setSpacing(6);
    auto* refs_title = new QLabel(QStringLiteral("引用该资源的分镜列表："), refs_panel);
    refs_title->setStyleSheet(QStringLiteral("font-weight: bold; color: #333;"));
    refs_layout->addWidget(refs_title);
    refs_list = new QListWidget(refs_panel);
    refs_list->setAccessibleName(QStringLiteral("引用该资源的分镜列表"));
    refs_layout->addWidget(refs_list);
    right_layout->addWidget(refs_panel);
    splitter->setSizes({260, 1140});

    connect(detail_panel, &ResourceDetailPanel::value_changed, this,
            [this] { guarded_call(QStringLiteral("资源编辑"), [this] { on_form_edited(); }); });
    connect(detail_panel, &ResourceDetailPanel::generate_image_requested, this,
            [this](const QString& key, const QString& type) {
                guarded_call(QStringLiteral("生成图片"), [&] { request_generate(key, type); });
            });
    connect(detail_panel, &ResourceDetailPanel::final_prompt_requested, this,
            &ResourceEditorView::final_prompt_requested);
    connect(detail_panel, &ResourceDetailPanel::gen_history_requested, this,
            &ResourceEditorView::gen_history_requested);
    connect(list, &QListWidget::currentRowChanged, this,
            [this](int row) { guarded_call(QStringLiteral("资源选择"), [&] { on_current_row_changed(row); }); });
    connect(list, &ResourceListWidget::context_action_requested, this, [this](const QString& name) {
        guarded_call(QStringLiteral("资源菜单"), [&] { on_context_action(name); });
    });
    connect(list, &ResourceListWidget::color_tag_requested, this,
            [this](const QString& value) { guarded_call(QStringLiteral("颜色标签"), [&] { set_item_color(value); }); });
    connect(list, &ResourceListWidget::item_moved, this, [this](int from, int to) {
        guarded_call(QStringLiteral("资源拖动排序"), [&] { on_item_moved(from, to); });
    });
    connect(refs_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        guarded_call(QStringLiteral("跳转分镜"), [&] { on_refs_clicked(item); });
    });

    // Records changed by others (a queued or finished job, a modification
    // request) redraw their cards, so a generating mark shows at once; the
    // page's own announcements have redrawn what they changed already.
    connect(&host_.workspace(), &Workspace::records_changed, this, [this](const QString& kind, int first, int last) {
        if (announcing_ || kind != this->resource_type())
            return;
        guarded_call(QStringLiteral("资源卡片刷新"), [&] {
            for (int row = std::max(first, 0); row <= last && row < list_widget->count(); ++row)
                refresh_item_icon(row);
        });
    });

    timer_ = new QTimer(this);
    timer_->setInterval(TIMER_INTERVAL_MS);
    connect(timer_, &QTimer::timeout, this,
            [this] { guarded_call(QStringLiteral("生成标记"), [this] { update_generating_borders(); }); });
    timer_->start();

    rebuild_refs_list(-1);
    update_buttons();
}

// --- records -------------------------------------------------------------------------------

bool ResourceEditorWidget::document_open() const
{
    return document_ && host_.workspace().is_open(resource_type(), document_);
}

const Json* ResourceEditorWidget::items() const
{
    return document_open() ? document_records(document_.get(), resource_type()) : nullptr;
}

Json* ResourceEditorWidget::items_for_edit()
{
    if (!document_open() || !document_->is_object())
        return nullptr;
    if (Json* list = document_records(document_.get(), resource_type()))
        return list;
    (*document_)[ss(document_list_key(resource_type()))] = Json::array();
    return document_records(document_.get(), resource_type());
}

Json* ResourceEditorWidget::record(int row)
{
    Json* list = document_open() ? document_records(document_.get(), resource_type()) : nullptr;
    return list && row >= 0 && row < static_cast<int>(list->size()) ? &(*list)[static_cast<size_t>(row)] : nullptr;
}

const Json* ResourceEditorWidget::record(int row) const
{
    const Json* list = items();
    return list && row >= 0 && row < static_cast<int>(list->size()) ? &(*list)[static_cast<size_t>(row)] : nullptr;
}

ResourceListWidget* ResourceEditorWidget::resource_list() const
{
    return static_cast<ResourceListWidget*>(list_widget);
}

int ResourceEditorWidget::current_row() const
{
    const int row = list_widget->currentRow();
    return row >= 0 && row < item_count() ? row : -1;
}

int ResourceEditorWidget::item_count() const
{
    const Json* list = items();
    return list ? static_cast<int>(list->size()) : 0;
}

QString ResourceEditorWidget::kind_word() const
{
    return resource_type() == QLatin1String("character") ? QStringLiteral("人物") : QStringLiteral("物品");
}

QString ResourceEditorWidget::display_name(int row) const
{
    const Json* rec = record(row);
    const std::string key = ss(name_key());
    const Json* value = rec && rec->is_object() ? json_find(*rec, key.c_str()) : nullptr;
    if (!value || !json_truthy(*value))
        return QStringLiteral("未命名");
    return _clean_name(value_text(*value));
}

bool ResourceEditorWidget::generating(int row, const QString& key) const
{
    if (json_path_.isEmpty() || resource_type().isEmpty())
        return false;
    generation_tasks::ActiveTaskFilter filter;
    filter.resource_index = row;
    filter.resource_field = key;
    filter.task_type = QStringLiteral("image");
    filter.json_path = json_path_;
    if (document_open()) {
        filter.records = document_;
        filter.keys = host_.workspace().record_keys(resource_type());
    }
    return generation_tasks::is_generating(filter);
}

QStringList ResourceEditorWidget::status_colors(int row) const
{
    QStringList colors;
    const Json* rec = record(row);
    for (const QString& key : image_keys_) {
        const QString path = rec && rec->is_object() ? json_str(*rec, ss(key).c_str()) : QString();
        if (generating(row, key))
            colors.append(QStringLiteral("#2196F3"));
        else if (!path.isEmpty() && is_file_path_valid(path))
            colors.append(QStringLiteral("#4CAF50"));
        else
            colors.append(QStringLiteral("#f44336"));
    }
    return colors;
}

QString ResourceEditorWidget::status_tooltip(int row) const
{
    const QStringList colors = status_colors(row);
    QStringList lines;
    for (size_t i = 0; i < image_keys_.size(); ++i) {
        const ResourceFieldSpec* field = find_field(fields(), image_keys_[i]);
        if (!field)
            continue;
        const QString& color = colors[static_cast<int>(i)];
        const QString word = color == QLatin1String("#2196F3")   ? QStringLiteral("生成中")
                             : color == QLatin1String("#4CAF50") ? QStringLiteral("已存在")
                                                                 : QStringLiteral("缺失");
        lines.append(QStringLiteral("%1: %2").arg(field->label, word));
    }
    return lines.join(QLatin1Char('\n'));
}

QString ResourceEditorWidget::default_image_dir() const
{
    const Json* list = items();
    if (!list)
        return QString();
    for (const Json& rec : *list) {
        const QString path = rec.is_object() ? json_str(rec, "img_file_path") : QString();
        if (!path.isEmpty() && is_file_path_valid(path))
            return QFileInfo(path).absolutePath();
    }
    return QString();
}

// --- the list ---------------------------------------------------------------------------------

void ResourceEditorWidget::bind_card(int row)
{
    QListWidgetItem* item = list_widget->item(row);
    const Json* rec = record(row);
    if (!item || !rec)
        return;
    const QString name = display_name(row);
    const QString tag = rec->is_object() ? color_tag(*rec) : QString();
    auto* card = new ResourceListItemWidget(row, name, tag, !refs().value(name).empty(), status_colors(row));
    card->list_item = item;
    card->list_widget = list_widget;
    card->set_selected(row == list_widget->currentRow());
    item->setData(Qt::UserRole, row);
    item->setSizeHint(card->sizeHint());
    item->setData(Qt::AccessibleTextRole, card->accessibleName());
    list_widget->setItemWidget(item, card);
}

void ResourceEditorWidget::rebuild_list()
{
    list_blocked_ = true;
    const int remembered = list_widget->currentRow();
    list_widget->clear();
    const int count = item_count();
    for (int row = 0; row < count; ++row) {
        auto* item = new QListWidgetItem(list_widget);
        bind_card(row);
        const Json* rec = record(row);
        QStringList tooltip;
        if (const ColorTagLook* look = color_tag_look(rec && rec->is_object() ? color_tag(*rec) : QString()))
            tooltip.append(QStringLiteral("颜色标签：%1").arg(look->pill));
        const QString status = status_tooltip(row);
        if (!status.isEmpty())
            tooltip.append(status);
        if (!tooltip.isEmpty())
            item->setToolTip(tooltip.join(QLatin1Char('\n')));
    }
    if (remembered >= 0 && remembered < count) {
        list_widget->setCurrentRow(remembered);
        if (auto* card = qobject_cast<ResourceListItemWidget*>(list_widget->itemWidget(list_widget->item(remembered))))
            card->set_selected(true);
    }
    list_blocked_ = false;
    update_buttons();
}

void ResourceEditorWidget::refresh_item_icon(int row)
{
    if (row < 0 || row >= list_widget->count() || !record(row))
        return;
    bind_card(row);
    const QString status = status_tooltip(row);
    if (!status.isEmpty())
        list_widget->item(row)->setToolTip(status);
}

void ResourceEditorWidget::set_refs(const ReferenceUses& refs)
{
    if (!drawn_refs_)
        drawn_refs_ = this->refs();
    ResourceEditorView::set_refs(refs);
    // The map comes back after every keystroke and shot operation: a page
    // of a shown window that is not on show itself draws when it is shown.
    if (window()->isVisible() && !isVisible())
        return;
    draw_refs();
}

void ResourceEditorWidget::draw_refs()
{
    if (!drawn_refs_)
        return;
    const ReferenceUses before = std::move(*drawn_refs_);
    drawn_refs_.reset();
    const auto used = [](const ReferenceUses& map, const QString& name) {
        const auto it = map.constFind(name);
        return it != map.cend() && !it->empty();
    };
    // Only the cards whose mark changed are redrawn.
    for (int row = 0; row < list_widget->count(); ++row) {
        const QString name = display_name(row);
        if (used(before, name) != used(refs(), name))
            bind_card(row);
    }
    rebuild_refs_list(current_row());
}

void ResourceEditorWidget::showEvent(QShowEvent* event)
{
    ResourceEditorView::showEvent(event);
    draw_refs();
}

void ResourceEditorWidget::update_buttons()
{
    const int row = current_row();
    const int count = item_count();
    const auto enable = [this](const char* key, bool on) {
        if (QPushButton* b = toolbar_buttons.value(QString::fromLatin1(key)))
            b->setEnabled(on);
    };
    enable("add", true);
    enable("delete", row >= 0);
    enable("up", row > 0);
    enable("down", row >= 0 && row < count - 1);
    enable("batch", count > 0);
}

// --- selection --------------------------------------------------------------------------------

void ResourceEditorWidget::on_current_row_changed(int row)
{
    for (int r = 0; r < list_widget->count(); ++r)
        if (auto* card = qobject_cast<ResourceListItemWidget*>(list_widget->itemWidget(list_widget->item(r))))
            card->set_selected(r == row);
    if (!list_blocked_) {
        show_row(row);
        rebuild_refs_list(row);
    }
    update_buttons();
}

void ResourceEditorWidget::show_row(int row)
{
    const Json* rec = record(row);
    if (!rec) {
        shown_row_ = -1;
        detail_panel->set_item(nullptr);
        return;
    }
    shown_row_ = row;
    const QString name = display_name(row);
    detail_panel->set_item(rec, default_image_dir(), name);
    update_generating_borders();
    emit current_item_changed(row);
}

void ResourceEditorWidget::select_row(int row, bool force_show)
{
    const int before = list_widget->currentRow();
    list_widget->setCurrentRow(row);
    if (force_show && before == list_widget->currentRow())
        on_current_row_changed(list_widget->currentRow());
}

void ResourceEditorWidget::rebuild_refs_list(int row)
{
    refs_list->clear();
    const auto placeholder = [this](const QString& text, const char* color) {
        auto* item = new QListWidgetItem(text, refs_list);
        item->setForeground(QColor(QString::fromLatin1(color)));
    };
    if (row < 0 || !record(row)) {
        placeholder(QStringLiteral("未选择资源"), "#999");
        return;
    }
    const ShotReferences uses = refs().value(display_name(row));
    if (uses.empty()) {
        placeholder(QStringLiteral("未被任何分镜引用"), "#f44336");
        return;
    }
    for (const ShotReference& use : uses) {
        auto* item =
            new QListWidgetItem(QStringLiteral("%1 (%2)").arg(use.shot_id, list_type_label(use.list_type)), refs_list);
        item->setForeground(QColor(QStringLiteral("#2E7D32")));
        item->setBackground(QColor(QStringLiteral("#FFF9C4")));
        item->setData(Qt::UserRole, use.shot_index);
    }
}

void ResourceEditorWidget::on_refs_clicked(QListWidgetItem* item)
{
    if (!item || !item->data(Qt::UserRole).isValid())
        return;
    if (jump_to_shot_callback)
        jump_to_shot_callback(item->data(Qt::UserRole).toInt());
}

void ResourceEditorWidget::update_generating_borders()
{
    const int row = current_row();
    for (const QString& key : image_keys_)
        detail_panel->set_generating(key, row >= 0 && generating(row, key));
}

// --- loading ---------------------------------------------------------------------------------

void ResourceEditorWidget::set_json_path(const QString& path)
{
    json_path_ = path;
}

void ResourceEditorWidget::show_not_loaded(const QString& text)
{
    not_loaded_label->setText(text);
    not_loaded_label->setVisible(!text.isEmpty());
}

void ResourceEditorWidget::load_data(std::shared_ptr<Json> document)
{
    show_not_loaded(QString());
    document_ = std::move(document);
    shown_row_ = -1;
    list_blocked_ = true;
    list_widget->setCurrentRow(-1);
    list_blocked_ = false;
    rebuild_list();
    select_row(item_count() > 0 ? 0 : -1, true);
    history_.clear();
    history_index_ = -1;
    take_snapshot();
}

// --- history ---------------------------------------------------------------------------------

void ResourceEditorWidget::take_snapshot()
{
    if (!document_open())
        return;
    // A state equal to the current one is no step, and keeps what redo offers.
    const std::shared_ptr<const RecordKeys> keys = host_.workspace().record_keys(resource_type());
    if (history_index_ >= 0 && history_index_ < static_cast<int>(history_.size()) &&
        history_[static_cast<size_t>(history_index_)].document == *document_ &&
        history_[static_cast<size_t>(history_index_)].keys == keys)
        return;
    history_.resize(static_cast<size_t>(history_index_ + 1));
    history_.push_back({*document_, keys});
    if (static_cast<int>(history_.size()) > MAX_HISTORY)
        history_.erase(history_.begin());
    history_index_ = static_cast<int>(history_.size()) - 1;
}

bool ResourceEditorWidget::can_undo() const
{
    return history_index_ > 0;
}

bool ResourceEditorWidget::can_redo() const
{
    return history_index_ >= 0 && history_index_ + 1 < static_cast<int>(history_.size());
}

void ResourceEditorWidget::undo()
{
    if (!can_undo() || !document_open())
        return;
    --history_index_;
    restore_snapshot();
}

void ResourceEditorWidget::redo()
{
    if (!can_redo() || !document_open())
        return;
    ++history_index_;
    restore_snapshot();
}

void ResourceEditorWidget::restore_snapshot()
{
    // In place: the window's document stays the object the page edits; its
    // records take back the keys they had, so the jobs made for them follow.
    const HistoryState& state = history_[static_cast<size_t>(history_index_)];
    *document_ = state.document;
    host_.workspace().restore_record_keys(resource_type(), state.keys);
    rebuild_list();
    const int row = current_row() >= 0 ? current_row() : (item_count() > 0 ? 0 : -1);
    list_blocked_ = true;
    list_widget->setCurrentRow(row);
    list_blocked_ = false;
    on_current_row_changed(row);
    if (item_count() > 0)
        announce_own_change(0, item_count() - 1);
}

void ResourceEditorWidget::announce_own_change(int first, int last)
{
    announcing_ = true;
    host_.workspace().notify_records_changed(resource_type(), first, last);
    announcing_ = false;
}

void ResourceEditorWidget::note_external_change()
{
    take_snapshot();
    for (int row = 0; row < list_widget->count(); ++row)
        refresh_item_icon(row);
    if (const Json* rec = record(shown_row_)) {
        for (const QString& key : image_keys_)
            detail_panel->show_image_path(key, json_str(*rec, ss(key).c_str()));
    }
}

void ResourceEditorWidget::carry_result(RecordKey key, const QString& field, const QString& value)
{
    // Each state by the keys its records had then: the record's place there,
    // whatever was added, deleted or moved around it; a state from before it
    // existed has nothing to carry.
    for (HistoryState& state : history_) {
        const int at = state.keys ? state.keys->position_of(key) : -1;
        Json* list = at >= 0 ? document_records(&state.document, resource_type()) : nullptr;
        if (list && list->is_array() && at < static_cast<int>(list->size()) &&
            (*list)[static_cast<size_t>(at)].is_object())
            (*list)[static_cast<size_t>(at)][ss(field)] = ss(value);
    }
}

// --- edits ---------------------------------------------------------------------------------------

void ResourceEditorWidget::on_form_edited()
{
    const int row = shown_row_;
    if (row < 0)
        return;
    refresh_item_icon(row);
    announce_own_change(row, row);
    emit data_changed();
}

void ResourceEditorWidget::after_structure_change(int select)
{
    rebuild_list();
    select_row(select, true);
    emit data_changed();
}

void ResourceEditorWidget::add_item()
{
    Json* list = items_for_edit();
    if (!list) {
        host_.show_status(QStringLiteral("新增%1：未打开%1资源文件").arg(kind_word()), 5000);
        return;
    }
    take_snapshot();
    const bool character = name_key() == QLatin1String("name");
    const int count = static_cast<int>(list->size());
    list->push_back(Json{{ss(name_key()), character ? "新人物" : "新物品"}});
    host_.workspace().note_rearranged(resource_type(), source_after_insert(count, count));
    after_structure_change(count);
}

void ResourceEditorWidget::delete_item()
{
    const int row = current_row();
    if (row < 0)
        return;
    if (!host_.prompts().ask_yes_no(this, QStringLiteral("确认删除"), QStringLiteral("确定要删除当前项吗？")))
        return;
    Json* list = items_for_edit();
    if (!list || row >= static_cast<int>(list->size()))
        return;
    take_snapshot();
    list->erase(list->begin() + row);
    const int count = static_cast<int>(list->size());
    host_.workspace().note_rearranged(resource_type(), source_after_remove(count + 1, row));
    after_structure_change(count > 0 ? std::min(row, count - 1) : -1);
}

void ResourceEditorWidget::move_item(int step)
{
    const int row = current_row();
    const int target = row + step;
    Json* list = items_for_edit();
    if (row < 0 || !list || target < 0 || target >= static_cast<int>(list->size()))
        return;
    take_snapshot();
    std::swap((*list)[static_cast<size_t>(row)], (*list)[static_cast<size_t>(target)]);
    host_.workspace().note_rearranged(resource_type(), source_after_swap(static_cast<int>(list->size()), row, target));
    after_structure_change(target);
}

void ResourceEditorWidget::on_item_moved(int from_row, int to_row)
{
    Json* list = items_for_edit();
    const int count = list ? static_cast<int>(list->size()) : 0;
    if (from_row < 0 || from_row >= count || to_row < 0 || to_row >= count || from_row == to_row)
        return;
    take_snapshot();
    Json moved = std::move((*list)[static_cast<size_t>(from_row)]);
    list->erase(list->begin() + from_row);
    list->insert(list->begin() + to_row, std::move(moved));
    host_.workspace().note_rearranged(resource_type(), source_after_move(count, from_row, to_row));
    after_structure_change(to_row);
}

void ResourceEditorWidget::copy_item()
{
    const Json* rec = record(current_row());
    if (!rec)
        return;
    clipboard_ = *rec;
    host_.prompts().information(this, QStringLiteral("复制成功"),
                                QStringLiteral("已复制当前人物/物品，可在右键菜单中粘贴。"));
}

void ResourceEditorWidget::paste_item()
{
    if (!clipboard_) {
        host_.prompts().information(this, QStringLiteral("粘贴"), QStringLiteral("剪贴板为空，请先复制一项。"));
        return;
    }
    Json* list = items_for_edit();
    if (!list)
        return;
    take_snapshot();
    Json copy = *clipboard_;
    if (copy.is_object()) {
        const std::string key = ss(name_key());
        const Json* name = json_find(copy, key.c_str());
        const QString text = name && json_truthy(*name) ? value_text(*name) : QString();
        copy[key] = ss(text.isEmpty() ? QStringLiteral("副本") : text + QStringLiteral("_副本"));
    }
    const int row = current_row();
    const int at = row >= 0 ? row + 1 : static_cast<int>(list->size());
    list->insert(list->begin() + at, std::move(copy));
    host_.workspace().note_rearranged(resource_type(), source_after_insert(static_cast<int>(list->size()) - 1, at));
    after_structure_change(at);
}

void ResourceEditorWidget::set_item_color(const QString& value)
{
    const int row = current_row();
    Json* rec = record(row);
    if (!rec || !rec->is_object())
        return;
    const QString tag = value == QLatin1String("clear") ? QString() : value;
    if (color_tag(*rec) == tag && (tag.isEmpty() ? !json_find(*rec, "color_tag") : true))
        return;
    if (!set_color_tag(*rec, tag))
        return;
    rebuild_list();
    emit data_changed();
}

void ResourceEditorWidget::on_context_action(const QString& name)
{
    if (name == QLatin1String("copy"))
        copy_item();
    else if (name == QLatin1String("paste"))
        paste_item();
    else if (name == QLatin1String("add"))
        add_item();
    else if (name == QLatin1String("delete"))
        delete_item();
}

void ResourceEditorWidget::request_generate(const QString& key, const QString& generate_type)
{
    const int row = current_row();
    const Json* rec = record(row);
    if (!rec || !on_generate_image_request)
        return;
    const QString path = rec->is_object() ? json_str(*rec, ss(key).c_str()) : QString();
    on_generate_image_request(row, generate_type, *rec, path, key);
}

}  // namespace cq::resource_editor
