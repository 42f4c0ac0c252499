/*
 * Shows reference pictures as editable rows, and offers a dialog that edits a final prompt
 * together with such a list. The Json array refs_ is the list's only state: an edit changes it
 * first, then rebuild() makes all row widgets anew, so a row's index equals its index in refs_.
 * The dialog hands its text and the list to callbacks: refreshing may replace them, saving offers
 * both and closes the dialog when they are accepted.
 */
#include "generation/widgets/ref_image_list_editor.h"

#include "data/errors.h"
#include "data/generation_settings.h"
#include "generation/prompt_builder.h"
#include "generation/widgets/prompt_header.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace cq {
namespace {

constexpr int THUMB_WIDTH = 64;
constexpr int THUMB_HEIGHT = 48;

const char* const PICTURE_FILTER = "图片文件 (*.png *.jpg *.jpeg *.webp *.bmp);;所有文件 (*)";

Json copy_rows(const Json& rows)
{
    // Anything but an array becomes an empty one, so the editor can index, append and erase
    // without checking the type again.
    return rows.is_array() ? rows : Json::array();
}

QString entry_path(const Json& row)
{
    // An entry is either a bare path or a map with path and name. A bare path has no name to show.
    return row.is_string() ? qs(row.get<std::string>()) : json_str(row, "path");
}

QString entry_name(const Json& row)
{
    return row.is_string() ? QString() : json_str(row, "name");
}

QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Names and paths come from files and records. With automatic detection a name like
    // "<b>1</b>.png" would be drawn as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

}  // namespace

// --- the editor -------------------------------------------------------------------------------

RefImageListEditor::RefImageListEditor(const Json& ref_images, QWidget* parent, const QString& title,
                                       std::shared_ptr<UserPrompts> prompts)
    : QWidget(parent), refs_(copy_rows(ref_images)), prompts_(prompts_or_widgets(std::move(prompts)))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* header = new QHBoxLayout();
    title_label = plain_label(title, this);
    header->addWidget(title_label);
    header->addStretch();
    add_btn = new QPushButton(QStringLiteral("添加引用图"), this);
    style_button(add_btn, QStringLiteral("primary"));
    header->addWidget(add_btn);
    layout->addLayout(header);
    rows_layout_ = new QVBoxLayout();
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(4);
    layout->addLayout(rows_layout_);

    connect(add_btn, &QPushButton::clicked, this, [this] { add_row(); });
    rebuild();
}

Json RefImageListEditor::get_refs() const
{
    return refs_;
}

void RefImageListEditor::set_refs(const Json& ref_images)
{
    refs_ = copy_rows(ref_images);
    rebuild();
}

RefImageListEditor::RowWidgets RefImageListEditor::row(int i) const
{
    if (i < 0 || i >= row_count())
        return {};
    // The widgets in the answer belong to the current rows; the next rebuild() schedules them for
    // deletion, so they must not be kept across an edit.
    return rows_[static_cast<size_t>(i)];
}

QPixmap RefImageListEditor::thumbnail(const QString& path)
{
    const QFileInfo info(path);
    if (path.trimmed().isEmpty() || !info.isFile())
        return {};
    // The modification time is part of the key, so a picture overwritten under the same path is
    // decoded again instead of showing its old thumbnail.
    const QString key = path + QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch());
    const auto cached = thumbs_.constFind(key);
    if (cached != thumbs_.constEnd())
        return *cached;
    QImageReader reader(path);
    // A large picture is decoded straight at thumbnail size.
    const QSize full = reader.size();
    // A 4000x3000 picture is above 256x192 and is decoded at 128x96, then smoothly scaled to
    // 64x48; a 200x150 one is read in full. Twice the final size leaves detail for the smooth
    // scaling. A reader that cannot tell the size beforehand also reads in full.
    if (full.isValid() && (full.width() > THUMB_WIDTH * 4 || full.height() > THUMB_HEIGHT * 4))
        reader.setScaledSize(full.scaled(THUMB_WIDTH * 2, THUMB_HEIGHT * 2, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    QPixmap pixmap;
    if (!image.isNull())
        pixmap =
            QPixmap::fromImage(image.scaled(THUMB_WIDTH, THUMB_HEIGHT, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // A failed read is stored too, as a null pixmap, so a broken file is not decoded on each
    // rebuild until its time changes.
    thumbs_.insert(key, pixmap);
    return pixmap;
}

void RefImageListEditor::rebuild()
{
    // The clicked button may belong to a row being replaced: rows go later.
    for (QWidget* frame : row_frames_) {
        rows_layout_->removeWidget(frame);
        // deleteLater() waits for the event loop. Until then the old frame would stay on screen
        // beside the new rows, so it is hidden at once.
        frame->hide();
        frame->deleteLater();
    }
    row_frames_.clear();
    rows_.clear();

    const std::vector<int> numbers = reference_entry_numbers(refs_);
    for (size_t i = 0; i < refs_.size(); ++i) {
        const Json& entry = refs_[i];
        const QString path = entry_path(entry);
        const QString name = entry_name(entry);
        const int index = static_cast<int>(i);

        auto* frame = new QWidget(this);
        auto* line = new QHBoxLayout(frame);
        line->setContentsMargins(0, 0, 0, 0);
        RowWidgets w;

        w.thumb = new QLabel(frame);
        w.thumb->setFixedSize(THUMB_WIDTH, THUMB_HEIGHT);
        w.thumb->setAlignment(Qt::AlignCenter);
        w.thumb->setStyleSheet(QStringLiteral("border: 1px solid #ddd;"));
        // Null for an empty path, a missing file or a picture that cannot be read; the row then
        // shows a text instead.
        const QPixmap picture = thumbnail(path);
        if (picture.isNull())
            w.thumb->setText(QStringLiteral("无图"));
        else
            w.thumb->setPixmap(picture);
        line->addWidget(w.thumb);

        auto* info = new QVBoxLayout();
        info->setSpacing(2);
        // An entry without a positive number shows its name alone. One numbered 2 and named
        // "a.png" reads "@image2 a.png".
        const int number = i < numbers.size() ? numbers[i] : 0;
        w.name = plain_label(number > 0 ? QStringLiteral("@image%1 %2").arg(number).arg(name) : name, frame);
        w.name->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: bold;"));
        info->addWidget(w.name);
        w.path = plain_label(
            path.trimmed().isEmpty() ? QStringLiteral("（未选择文件，可点击右侧“重选”选择图片）") : path, frame);
        w.path->setStyleSheet(QStringLiteral("font-size: 10px; color: #666;"));
        w.path->setWordWrap(true);
        info->addWidget(w.path);
        line->addLayout(info, 1);

        w.reselect = new QPushButton(QStringLiteral("重选"), frame);
        style_button(w.reselect, QStringLiteral("primary"), QStringLiteral("sm"));
        w.reselect->setToolTip(QStringLiteral("重新选择该引用图片"));
        // The index is captured by value and stays right only because each change of refs_
        // rebuilds all rows.
        connect(w.reselect, &QPushButton::clicked, this, [this, index] { reselect_row(index); });
        line->addWidget(w.reselect);
        // Only entries marked removable get this button: those from add_row, or ones the caller
        // marked. The others can be given another picture but not dropped here.
        if (json_bool(entry, "removable")) {
            w.remove = new QPushButton(QStringLiteral("移除"), frame);
            style_button(w.remove, QStringLiteral("danger"), QStringLiteral("sm"));
            connect(w.remove, &QPushButton::clicked, this, [this, index] { remove_row(index); });
            line->addWidget(w.remove);
        }

        rows_layout_->addWidget(frame);
        row_frames_.push_back(frame);
        rows_.push_back(w);
    }
}

QString RefImageListEditor::choose_picture()
{
    return prompts_->open_file_name(this, QStringLiteral("选择引用图片"), QString(), QString::fromUtf8(PICTURE_FILTER));
}

void RefImageListEditor::reselect_row(int i)
{
    if (i < 0 || i >= static_cast<int>(refs_.size()))
        return;
    const QString chosen = choose_picture();
    // The dialog is modal, but the list may have been replaced meanwhile.
    if (chosen.isEmpty() || i >= static_cast<int>(refs_.size()))
        return;
    // Taken only after the file dialog has closed: a reference from before it would dangle if the
    // list was replaced meanwhile.
    Json& entry = refs_[static_cast<size_t>(i)];
    // A bare path cannot hold a "path" key, so it becomes a map first: "a.png" turns into an empty
    // name with path "a.png". Any other type starts with an empty path.
    if (!entry.is_object())
        entry = Json{{"name", ""}, {"path", entry.is_string() ? entry : Json("")}};
    // Only the path changes; the entry keeps its name and its removable mark.
    entry["path"] = ss(chosen);
    rebuild();
}

void RefImageListEditor::add_row()
{
    const QString chosen = choose_picture();
    if (chosen.isEmpty())
        return;
    // The file name serves as the entry's name: "D:/pics/a.png" is listed as "a.png".
    refs_.push_back(Json{{"name", ss(QFileInfo(chosen).fileName())}, {"path", ss(chosen)}, {"removable", true}});
    rebuild();
}

void RefImageListEditor::remove_row(int i)
{
    if (i < 0 || i >= static_cast<int>(refs_.size()))
        return;
    refs_.erase(refs_.begin() + i);
    // Entries behind the erased one move down, so with three rows, removing row 1 turns row 2 into
    // row 1. The rebuild gives their buttons the new indexes.
    rebuild();
}

// --- the final prompt dialog ----------------------------------------------------------------------

FinalPromptDialog::FinalPromptDialog(const QString& prompt_text, const Json& ref_images, QWidget* parent)
    : FinalPromptDialog(prompt_text, ref_images, parent, Options())
{}

FinalPromptDialog::FinalPromptDialog(const QString& prompt_text, const Json& ref_images, QWidget* parent,
                                     Options options)
    : QDialog(parent), options_(std::move(options))
{
    // The defaults are filled in before any widget is made, because the reference editor below
    // shares these prompts and the button handlers use both objects without checking.
    options_.prompts = prompts_or_widgets(options_.prompts);
    if (!options_.assistants)
        options_.assistants = generation_assistants();
    apply_window_icon(this);
    setWindowTitle(options_.title);
    setMinimumWidth(560);

    auto* layout = new QVBoxLayout(this);
    const PromptHeader header =
        add_prompt_header(this, layout, QStringLiteral("最终提示词（可编辑，保存后生成时以此为准）:"),
                          QStringLiteral("按规则重新拼接最终提示词并重置引用图片"));
    optimize_btn = header.optimize_btn;
    refresh_btn = header.refresh_btn;

    prompt_edit = new QPlainTextEdit(this);
    prompt_edit->setPlainText(prompt_text);
    prompt_edit->setStyleSheet(
        QStringLiteral("background-color: #fff; border: 1px solid #ddd; font-size: %1px;").arg(get_prompt_font_size()));
    layout->addWidget(prompt_edit, 1);

    ref_editor = new RefImageListEditor(ref_images, this, QStringLiteral("引用图片（可重新选择，可添加其它图）:"),
                                        options_.prompts);
    layout->addWidget(ref_editor);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    close_btn = new QPushButton(QStringLiteral("关闭"), this);
    bottom->addWidget(close_btn);
    save_btn = new QPushButton(QStringLiteral("保存"), this);
    style_button(save_btn, QStringLiteral("success"));
    if (!options_.save_callback) {
        // Nothing would keep the text: saying "已保存" would be untrue.
        save_btn->setEnabled(false);
        save_btn->setToolTip(QStringLiteral("此处打开的提示词没有可保存的位置"));
    }
    bottom->addWidget(save_btn);
    layout->addLayout(bottom);

    connect(refresh_btn, &QPushButton::clicked, this, [this] { refresh(); });
    connect(optimize_btn, &QPushButton::clicked, this, [this] { optimize(); });
    // Closing drops the edits; only save() passes them to the save callback.
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_btn, &QPushButton::clicked, this, [this] { save(); });
}

void FinalPromptDialog::refresh()
{
    if (!options_.refresh_callback)
        return;
    std::optional<Refreshed> result;
    try {
        // The callback runs before anything is changed, so a failure leaves both the text and the
        // pictures as they were.
        result = options_.refresh_callback();
    } catch (const std::exception& e) {
        options_.prompts->warning(this, QStringLiteral("刷新失败"), error_text(e));
        return;
    }
    if (!result)
        return;
    // New references come with their prompt, so a missing prompt counts as empty and clears the
    // text. A prompt without references leaves the picture list alone.
    if (result->refs) {
        prompt_edit->setPlainText(result->prompt.value_or(QString()));
        ref_editor->set_refs(*result->refs);
    } else if (result->prompt) {
        prompt_edit->setPlainText(*result->prompt);
    }
}

void FinalPromptDialog::optimize()
{
    OptimizeRequest request;
    // The optimiser gets what is on show, including edits not yet saved. Its answer replaces the
    // whole text but is not saved by itself.
    request.prompt = prompt_edit->toPlainText();
    request.ref_images = ref_row_paths(ref_editor->get_refs());
    request.target_type = QStringLiteral("image");
    request.target_desc = windowTitle();
    // Capturing `this` relies on optimize_prompt dropping answers that come after the dialog is
    // destroyed.
    optimize_prompt(this, *options_.assistants, *options_.prompts, request,
                    [this](const QString& text) { prompt_edit->setPlainText(text); });
}

void FinalPromptDialog::save()
{
    // The button is disabled in this case, but a direct call must not report a save either.
    if (!options_.save_callback)
        return;
    try {
        // When the callback answers false, the dialog stays open with its edits and shows no
        // message of its own.
        if (!options_.save_callback(prompt_edit->toPlainText(), ref_editor->get_refs()))
            return;
    } catch (const std::exception& e) {
        options_.prompts->warning(this, QStringLiteral("保存失败"), error_text(e));
        return;
    }
    options_.prompts->information(this, QStringLiteral("已保存"),
                                  QStringLiteral("最终提示词与引用图片已保存，后续生成将使用保存的内容。"));
    // Reached only after the callback answered true, so an accepted dialog means the prompt and
    // references were taken.
    accept();
}

}  // namespace cq
