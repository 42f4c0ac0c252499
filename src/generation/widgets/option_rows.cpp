/*
 * Fills the combo boxes and form rows the generation dialogs share, and reads them back as job
 * options. A rows object first creates its widgets, then places them in forms; show_model stores a
 * model's capability row and refills the widgets from it, and add_options reads the widgets and
 * that stored row together. The stored row matters because a hidden combo keeps the items of an
 * earlier model. Model lists take their own path: a worker fetches them, and the result crosses to
 * the receiver's thread as Json before it reaches the code that refills a combo.
 */
#include "generation/widgets/option_rows.h"

#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "gateway/image_generation_api.h"
#include "gateway/model_price_cache.h"
#include "generation/model_list_fetch.h"
#include "generation/widgets/video_generation_dialog.h"
#include "ui/model_pickers.h"
#include "ui/user_prompts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>

#include <algorithm>
#include <utility>

namespace cq {

namespace rules = generation_dialogs;

// --- combos and form rows --------------------------------------------------------------------

void refill_combo(QComboBox* combo, const QStringList& values, const QStringList& texts, int choice)
{
    // clear() and the first addItem() both move the current index. Unblocked, a change handler
    // would run on an empty or half-filled list.
    const QSignalBlocker blocker(combo);
    combo->clear();
    // A text missing at the end of `texts` falls back to the value: values {a, b} with texts {A}
    // show "A" and "b".
    for (int i = 0; i < values.size(); ++i)
        combo->addItem(texts.value(i, values[i]), values[i]);
    if (choice >= 0 && choice < combo->count())
        combo->setCurrentIndex(choice);
}

QString combo_value(const QComboBox* combo)
{
    // An item stored with an empty value also answers its text, so this cannot tell a "none" item
    // from a real choice. accept_backup_choice therefore reads currentData() itself.
    const QString data = combo->currentData().toString();
    return data.isEmpty() ? combo->currentText() : data;
}

void set_form_row_shown(QFormLayout* form, QWidget* field, bool shown)
{
    // The field is switched even without a form. A field that `form` does not hold has no label
    // there, hence the null check.
    field->setVisible(shown);
    if (QWidget* label = form ? form->labelForField(field) : nullptr)
        label->setVisible(shown);
}

QString prompt_box_style(const Json& settings)
{
    return QStringLiteral("background-color: #fff; border: 1px solid #ddd; font-size: %1px;")
        .arg(rules::prompt_font_px(settings));
}

// --- image model lists ------------------------------------------------------------------------

namespace {

QString priced_label(const QString& label, const QString& id)
{
    return model_price_cache::format_model_label(label, id, QStringLiteral("image"));
}

}  // namespace

void fit_model_labels(QComboBox& combo)
{
    combo.setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo.setMinimumContentsLength(24);
}

QComboBox* new_model_combo(QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    fit_model_labels(*combo);
    return combo;
}

void add_image_model_items(QComboBox& combo, const std::vector<ModelOption>& models)
{
    for (const ModelOption& m : models)
        combo.addItem(priced_label(m.label, m.value), m.value);
}

void keep_model_item(QComboBox& combo, const QString& model_id)
{
    if (model_id.isEmpty())
        return;
    // The search compares ids, not labels, so a changed price in the label does not make a listed
    // model look missing.
    int at = combo.findData(model_id);
    if (at < 0) {
        // The gateway no longer lists it, but it was chosen: it stays.
        combo.addItem(priced_label(model_id, model_id), model_id);
        at = combo.count() - 1;
    }
    combo.setCurrentIndex(at);
}

void refill_image_models(QComboBox& combo, const std::vector<ModelOption>& models, const QString& wanted,
                         bool keep_wanted)
{
    // The blocker also covers the helpers called below, which move the index too. A caller that
    // depends on the new choice has to read it after this returns.
    const QSignalBlocker blocker(&combo);
    combo.clear();
    add_image_model_items(combo, models);
    if (keep_wanted && !wanted.isEmpty()) {
        keep_model_item(combo, wanted);
        return;
    }
    // With models a and b and `wanted` c, findData gives -1 and item 0 is selected; an empty list
    // ends at -1.
    const int found = combo.findData(wanted);
    combo.setCurrentIndex(found >= 0 ? found : (combo.count() > 0 ? 0 : -1));
}

void refill_main_and_backup(QComboBox& main, QComboBox& backup, const std::vector<ModelOption>& models)
{
    main.clear();
    backup.clear();
    // The empty id marks "no backup". It has to stay item 0, because accept_backup_choice returns
    // to it by index.
    backup.addItem(QStringLiteral("（不使用备用模型）"), QString());
    add_image_model_items(main, models);
    add_image_model_items(backup, models);
}

bool accept_backup_choice(QWidget* dialog, UserPrompts& prompts, QComboBox& backup, const QString& main_model)
{
    const QString chosen = backup.currentData().toString();
    // An empty backup passes before the comparison, so it is accepted even while the main model is
    // empty too.
    if (chosen.isEmpty() || chosen != main_model)
        return true;
    prompts.warning(dialog, QStringLiteral("提示"), QStringLiteral("备用生图模型不能与主模型相同，已清空"));
    // Itself a change: the empty choice is stored by it.
    backup.setCurrentIndex(0);
    // A directly connected change handler has already run inside setCurrentIndex. If it calls this
    // function again it sees the empty choice and gets true, so the reset does not loop.
    return false;
}

bool store_backup_model(const QString& model_id)
{
    try {
        save_settings(Json{{"auto_backup_image_model", ss(model_id)}});
        return true;
    } catch (const std::exception&) {
        // The choice still holds for the open dialog; the stored one stays.
        return false;
    }
}

void fetch_image_models(QObject* receiver, std::function<std::vector<ModelOption>()> fetch,
                        std::function<void(const std::vector<ModelOption>& models)> apply,
                        std::function<void(const std::function<void()>& work)> guard)
{
    if (!fetch)
        fetch = [] { return image_generation_api::get_first_frame_models(); };
    // `fetch` runs on the worker, so it must not touch widgets.
    auto* worker = new ModelListFetch(std::move(fetch));
    // With `receiver` as context, Qt runs the slot in the receiver's thread and drops it once the
    // receiver is destroyed, so `apply` may use what the receiver owns.
    QObject::connect(
        worker, &ModelListFetch::models_fetched, receiver,
        [apply = std::move(apply), guard = std::move(guard)](const Json& models) {
            // `work` refers to locals of this slot. A guard has to run it before returning and
            // must not keep it for later.
            const auto work = [&] { apply(model_options_from_json(models)); };
            if (guard) {
                // With a guard, errors are the guard's business: an exception it lets through is
                // not caught here.
                guard(work);
                return;
            }
            try {
                work();
            } catch (const std::exception&) {
                // The list on show stays.
            }
        },
        Qt::QueuedConnection);
    // Started only after the connection is made; a quick fetch could otherwise emit its list to
    // nobody.
    start_dialog_thread(worker);
}

// --- the rows of an image job -----------------------------------------------------------------

ImageOptionRows::ImageOptionRows(QWidget* parent, const std::function<QComboBox*(QWidget* parent)>& make_combo)
{
    // All four combos exist from here on, whether or not a form takes them, so show_model and
    // add_options need no null checks.
    const auto combo = [&] { return make_combo ? make_combo(parent) : new QComboBox(parent); };
    aspect_combo = combo();
    resolution_combo = combo();
    mode_combo = combo();
    num_result_combo = combo();
}

void ImageOptionRows::add_ratio_row(QFormLayout* form, const QString& label)
{
    form->addRow(label, aspect_combo);
    forms_.push_back(form);
}

void ImageOptionRows::add_option_rows(QFormLayout* form)
{
    form->addRow(QStringLiteral("输出质量:"), resolution_combo);
    form->addRow(QStringLiteral("生成模式:"), mode_combo);
    form->addRow(QStringLiteral("生成数量:"), num_result_combo);
    // The ratio row may sit in another form than these rows, so each form is remembered. When both
    // went into the same one it is already listed.
    if (std::find(forms_.begin(), forms_.end(), form) == forms_.end())
        forms_.push_back(form);
}

bool ImageOptionRows::row_shown(QWidget* field) const
{
    // isVisible() would be false for every row until the dialog is on screen; isHidden() answers
    // for the row itself.
    return !field->isHidden();
}

void ImageOptionRows::set_row_shown(QWidget* field, bool shown)
{
    field->setVisible(shown);
    for (QFormLayout* form : forms_) {
        // Only the form that holds the field knows its label; the others answer null.
        if (QWidget* label = form->labelForField(field))
            label->setVisible(shown);
    }
}

void ImageOptionRows::show_model(const Json& config, const Json& settings, const rules::ImageOptionRules& rules)
{
    // Kept for add_options. Anything but an object becomes an empty one, so later lookups have an
    // object to read.
    config_ = config.is_object() ? config : Json::object();
    const rules::ImageOptionChoices choices = rules::image_option_choices(config_, settings, rules);
    const std::pair<QComboBox*, const rules::OptionRow*> rows[] = {{aspect_combo, &choices.aspect_ratio},
                                                                   {resolution_combo, &choices.resolution},
                                                                   {mode_combo, &choices.mode},
                                                                   {num_result_combo, &choices.num_result}};
    for (const auto& [combo, row] : rows) {
        // A hidden row keeps its items: only what the model supports is read.
        if (row->shown)
            refill_combo(combo, row->values, row->texts, row->choice);
        // The ratio row gets new items here, but its visibility is left as it was.
        if (combo != aspect_combo)
            set_row_shown(combo, row->shown);
    }
}

QString ImageOptionRows::aspect_ratio() const
{
    return combo_value(aspect_combo);
}

void ImageOptionRows::add_options(Json& options) const
{
    // The texts of hidden combos may stem from an earlier model, so the capability row goes along
    // to decide which of them count. The ratio is not added here; callers take it from
    // aspect_ratio().
    rules::add_image_row_options(options, config_, resolution_combo->currentText(), mode_combo->currentText(),
                                 num_result_combo->currentText());
}

// --- the rows of a video job ------------------------------------------------------------------

VideoOptionRows::VideoOptionRows(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
{
    resolution_combo = new QComboBox(parent);
    aspect_combo = new QComboBox(parent);
    mode_combo = new QComboBox(parent);
    mode_label = new QLabel(QStringLiteral("生成模式:"), parent);
    // show_model later sets this label from the capability row; plain text keeps any markup in it
    // from being interpreted.
    mode_label->setTextFormat(Qt::PlainText);
    // The first row copies the pointer and the second takes it over. In the other order the first
    // row would receive a null one.
    ref_video_row = new RefFileSelectRow(QStringLiteral("视频文件 (*.mp4 *.webm)"), 1, parent, prompts);
    ref_audio_row = new RefFileSelectRow(QStringLiteral("音频文件 (*.mp3 *.wav)"), 1, parent, std::move(prompts));
}

void VideoOptionRows::add_quality_rows(QFormLayout* form, const QString& ratio_label)
{
    // Only one form is remembered, and add_reference_rows sets the same field. Both have to get
    // the same form, or the labels of the earlier rows are no longer found when they are hidden.
    form_ = form;
    form->addRow(QStringLiteral("分辨率/质量:"), resolution_combo);
    form->addRow(ratio_label, aspect_combo);
    form->addRow(mode_label, mode_combo);
}

void VideoOptionRows::add_reference_rows(QFormLayout* form)
{
    form_ = form;
    form->addRow(QStringLiteral("参考视频:"), ref_video_row);
    form->addRow(QStringLiteral("参考音频:"), ref_audio_row);
}

void VideoOptionRows::set_row_shown(QWidget* field, bool shown)
{
    set_form_row_shown(form_, field, shown);
}

bool VideoOptionRows::show_model(const std::optional<Json>& config, bool keep_choice)
{
    // A config that is not an object counts as no model at all.
    config_ = config && config->is_object() ? config : std::nullopt;
    if (!config_) {
        for (QWidget* field : {static_cast<QWidget*>(resolution_combo), static_cast<QWidget*>(aspect_combo),
                               static_cast<QWidget*>(mode_combo), static_cast<QWidget*>(ref_video_row),
                               static_cast<QWidget*>(ref_audio_row)})
            set_row_shown(field, false);
        return false;
    }
    const Json& row = *config_;
    const auto refill = [keep_choice](QComboBox* combo, const QStringList& values, const QStringList& texts,
                                      const QString& preferred) {
        // The choice on show is read before refill_combo clears the list. With values 720p and
        // 1080p, no usable default and 1080p on show, `keep_choice` stays at index 1; without it
        // the choice is index 0.
        const int choice = keep_choice ? rules::refill_choice(values, preferred, combo_value(combo))
                                       : rules::index_or_first(values, preferred);
        refill_combo(combo, values, texts, choice);
    };

    const QStringList resolutions = rules::config_texts(row, "resolutions");
    refill(resolution_combo, resolutions, resolutions, json_str(row, "default_resolution"));
    set_row_shown(resolution_combo, !resolutions.isEmpty());

    const QStringList ratios = rules::config_texts(row, "aspect_ratios");
    refill(aspect_combo, ratios, rules::aspect_ratio_texts(row, ratios), json_str(row, "default_aspect_ratio"));
    // Any model shows the ratio row, even one that lists no ratios.
    set_row_shown(aspect_combo, true);

    const QStringList modes = rules::config_texts(row, "modes");
    // Without modes the combo is hidden but keeps its old items, which is why add_options asks the
    // row and not the combo.
    if (!modes.isEmpty()) {
        mode_label->setText(json_str(row, "mode_label", QStringLiteral("生成模式")) + QStringLiteral(":"));
        refill(mode_combo, modes, modes, json_str(row, "default_mode", modes.first()));
    }
    set_row_shown(mode_combo, !modes.isEmpty());

    // A missing limit counts as 0 and hides its row. add_options checks the limits again, so files
    // still held by a hidden row stay out of the job.
    const int max_videos = static_cast<int>(json_int(row, "max_ref_videos", 0));
    const int max_audios = static_cast<int>(json_int(row, "max_ref_audios", 0));
    ref_video_row->set_max_count(max_videos);
    ref_audio_row->set_max_count(max_audios);
    set_row_shown(ref_video_row, max_videos > 0);
    set_row_shown(ref_audio_row, max_audios > 0);
    return true;
}

QString VideoOptionRows::aspect_ratio() const
{
    return combo_value(aspect_combo);
}

void VideoOptionRows::add_options(Json& options) const
{
    // Without a model the empty row yields an empty mode and no reference files.
    const Json row = config_.value_or(Json::object());
    const QString mode = json_array(row, "modes").empty() ? QString() : mode_combo->currentText();
    options["resolution"] = ss(resolution_combo->currentText());
    options["mode"] = ss(mode);
    if (json_find(row, "mode_label"))
        options["mode_image"] = ss(mode);
    // Reference keys are left out when there is nothing to send, while "resolution" and "mode" are
    // written on each call.
    if (json_int(row, "max_ref_videos", 0) > 0 && !ref_video_row->get_paths().isEmpty())
        options["ref_videos"] = json_text_array(ref_video_row->get_paths());
    if (json_int(row, "max_ref_audios", 0) > 0 && !ref_audio_row->get_paths().isEmpty())
        options["ref_audios"] = json_text_array(ref_audio_row->get_paths());
}

}  // namespace cq
