// Requests for the project image picker. One picker exists at a time: a
// request while it is open raises it unchanged and takes over its answer,
// so only the newest requester hears back. A picked outside image asked
// for by a shot's character, prop or scene joins that resource document
// first, so the shot always ends up referring to a project resource.
#include "app/main_window.h"
#include "app/project_image_selector_dialog.h"
#include "data/path_utils.h"
#include "ui/dialog_manager.h"
#include "views/external_resources.h"
#include "workspace/documents.h"
#include "workspace/project_images.h"

#include <QFileInfo>

namespace cq {
namespace {

// The folder the external file dialog starts in: the folder of an existing
// file, an existing folder itself, or none.
QString picker_start_folder(const QString& current_path)
{
    const QString path = _normalize_path(current_path);
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    if (info.isFile())
        return info.absolutePath();
    return info.isDir() ? path : QString();
}

}  // namespace

void MainWindow::select_project_image(const QString& context, const QString& current_path, const QString& default_name,
                                      ImagePickCallback on_selected)
{
    if (!on_selected)
        on_selected = [](const QString&, const Json&) {};
    const ImagePickerContext picker = image_picker_context(context);
    const QString start_folder = picker_start_folder(current_path);
    auto* dialog = dialog_manager_->open_dialog<ProjectImageSelectorDialog>([this, picker, start_folder]() -> QObject* {
        return new ProjectImageSelectorDialog(this, picker.title, picker.resource_type, this, start_folder);
    });
    if (!dialog)
        return;
    dialog->raise();
    dialog->activateWindow();

    dialog->result_callback = [this, picker, default_name, on_selected](const QString& path, const Json& source) {
        if (path.isEmpty()) {
            on_selected(QString(), Json());
            return;
        }
        if (json_bool(source, "found")) {
            on_selected(path, source);
            return;
        }
        QString name = json_str(source, "name");
        if (name.isEmpty())
            name = default_name;
        switch (picker.external) {
        case ExternalImageUse::AddCharacter:
        case ExternalImageUse::AddProp: {
            const bool character = picker.external == ExternalImageUse::AddCharacter;
            Json reference = Json::object();
            reference[character ? "role_name" : "prop_name"] = ss(name);
            reference["img_path"] = ss(path);
            const int index = add_external_resource(*this, character ? KIND_CHARACTER : KIND_PROP, reference);
            if (index < 0)
                on_selected(QString(), Json());
            else
                on_selected(path, character ? workspace_.resolve_role_source(reference)
                                            : workspace_.resolve_prop_source(reference));
            return;
        }
        case ExternalImageUse::AddScene: {
            const Json info = {{"name", ss(name)}, {"path", ss(path)}};
            if (add_external_scene(*this, info) < 0)
                on_selected(QString(), Json());
            else
                on_selected(path, workspace_.resolve_scene_source(name, path));
            return;
        }
        case ExternalImageUse::HandBack:
            on_selected(path, source);
            return;
        }
    };
}

}  // namespace cq
