// A window stand-in for view tests: a real Workspace and prompts that answer
// from scripts; every other host call lands in `calls` as "name arg arg …"
// and does nothing else, and so does every commit of the workspace ("commit
// storyboard"), so a test sees exactly what a view asked of the window and
// of the workspace.
#pragma once

#include "generation/job_follower.h"
#include "host/view_host.h"
#include "support/fake_prompts.h"
#include "ui/dialog_manager.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>
#include <optional>

namespace cq::test {

class FakeViewHost : public ViewHost {
public:
    QStringList calls;
    Workspace space;
    JobFollower follower{space};  // the jobs follow their records, as in the window
    FakePrompts fake_prompts;
    QWidget parent_widget;
    SingletonDialogManager dialogs;
    int shot_index = -1;
    int resource_row = -1;                // what current_resource_row answers
    TaskWorkerControl* worker = nullptr;  // what generation_worker answers
    // The answer function of the last picker opened, for a test to answer.
    ImagePickCallback last_pick;
    // The `on_selected` of the last history request, for a test to answer.
    std::function<void(const QString&)> last_history_pick;
    Json last_history_context;

    // Every commit of the workspace lands in `calls` as "commit {kind}". A
    // commit writes the open documents' files, so a test's documents must
    // live in a temporary folder.
    FakeViewHost()
    {
        QObject::connect(&space, &Workspace::committed, &parent_widget, [this](const QString& kind) {
            log("commit", kind);
            for (const QString& k : DOCUMENT_KINDS()) {
                const QString& path = space.path(k);
                if (!path.isEmpty() && !QDir::cleanPath(path).startsWith(QDir::cleanPath(QDir::tempPath())))
                    ADD_FAILURE() << "a commit would write outside the temporary folder: " << path.toStdString();
            }
        });
    }

    // What the workspace gives as the project of tasks and journal lines.
    void set_project_context(const QString& project_file)
    {
        space.set_project(project_file, std::make_shared<Json>(Json::object()));
    }

    QWidget* host_widget() override { return &parent_widget; }
    UserPrompts& prompts() override { return fake_prompts; }
    SingletonDialogManager& dialog_manager() override { return dialogs; }
    void show_status(const QString& text, int) override { log("show_status", text); }
    void show_not_available(const QString& feature) override { log("show_not_available", feature); }
    void open_knowledge_config() override { log("open_knowledge_config"); }

    Workspace& workspace() override { return space; }
    int current_shot_index() const override { return shot_index; }
    int current_resource_row(const QString&) const override { return resource_row; }
    void jump_to(const QString& kind, int index) override { log("jump_to", kind, index); }
    void jump_to_scene(const QString& name) override { log("jump_to_scene", name); }

    void select_project_image(const QString& context, const QString&, const QString&,
                              ImagePickCallback on_selected) override
    {
        log("select_project_image", context);
        last_pick = std::move(on_selected);
    }

    TaskWorkerControl* generation_worker() override { return worker; }
    void on_modify_image(const QString& image_path, const Json& context) override
    {
        log("on_modify_image", image_path, QString::fromStdString(context.dump()));
    }
    void select_history_image(const QString& image_path, const Json& context,
                              std::function<void(const QString&)> on_selected) override
    {
        log("select_history_image", image_path, QString::fromStdString(context.dump()));
        last_history_pick = std::move(on_selected);
        last_history_context = context;
    }
    void show_audio_api_log_viewer(const QString& language) override { log("show_audio_api_log_viewer", language); }

private:
    template <typename... Args>
    void log(const char* name, const Args&... args)
    {
        QStringList parts{QString::fromLatin1(name)};
        (parts.append(QVariant::fromValue(args).toString()), ...);
        calls.append(parts.join(QLatin1Char(' ')));
    }
};

}  // namespace cq::test
