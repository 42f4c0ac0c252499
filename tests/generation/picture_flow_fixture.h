// Set-up shared by the tests of the picture flows (modification, history,
// character and prop pictures): the stand-in gateway and a task file of the
// test's own (WorkerTest), a window stand-in with a real workspace, and
// assistants that keep every request and its callbacks for the test to answer.
#pragma once

#include "data/dialog_threads.h"
#include "generation/widgets/generation_assistants.h"
#include "generation/widgets/generation_service.h"
#include "support/fake_view_host.h"
#include "support/null_assistants.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "worker_fixture.h"
#include "workspace/documents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cq::test {

// What a submission answered once its claim (on a thread of its own) has
// come back: `submit` is handed the answer to give.
inline bool answer_of(const std::function<void(SubmissionAnswer answer)>& submit)
{
    std::optional<bool> answered;
    submit([&answered](bool queued) { answered = queued; });
    EXPECT_TRUE(wait_for_task_writes());
    EXPECT_TRUE(answered.has_value()) << "the submission never answered";
    return answered.value_or(false);
}

// A history's 使用当前参数重新生成 as a test calls it: true once its job was queued.
struct RegenerateCall {
    HistoryRegenerate regenerate;
    explicit operator bool() const { return static_cast<bool>(regenerate); }
    bool operator()(const Json& options, const Json& meta) const
    {
        return answer_of([&](SubmissionAnswer answer) { regenerate(options, meta, answer); });
    }
};

class RecordingAssistants : public NullAssistants {
public:
    std::vector<ImageEditRequest> edit_requests;
    // "提交修改", returning once the submission's claim has answered (an
    // export the editor holds answers later).
    ImageEditAccepted edit_accepted;
    std::vector<ImageHistoryRequest> history_requests;
    RegenerateCall regenerate;
    HistoryAccepted history_accepted;
    std::vector<AutoGenRequest> auto_requests;
    AutoResult auto_result;
    std::vector<QString> attempt_titles;
    Json attempt_records;
    QString attempt_history_dir;
    AttemptPick attempt_pick;

    void open_image_editor(QWidget*, const ImageEditRequest& request, ImageEditAccepted on_accepted) override
    {
        edit_requests.push_back(request);
        edit_accepted = [on_accepted = std::move(on_accepted)](ImageEditor& editor) {
            on_accepted(editor);
            wait_for_task_writes();
        };
    }
    void open_image_history(QWidget*, const ImageHistoryRequest& request, HistoryRegenerate regen,
                            HistoryAccepted on_accepted) override
    {
        history_requests.push_back(request);
        regenerate = RegenerateCall{std::move(regen)};
        history_accepted = std::move(on_accepted);
    }
    void open_auto_gen_dialog(QWidget*, const AutoGenRequest& request, AutoResult on_accepted) override
    {
        auto_requests.push_back(request);
        auto_result = std::move(on_accepted);
    }
    void show_attempts(QWidget*, const QString& title, const Json& records, const QString& history_dir,
                       AttemptPick on_pick) override
    {
        attempt_titles.push_back(title);
        attempt_records = records;
        attempt_history_dir = history_dir;
        attempt_pick = std::move(on_pick);
    }
};

// The annotation editor as its caller sees it at "提交修改". The export
// writes at once and answers at once, or, with `hold_exports`, when the
// test calls finish_export.
class FakeImageEditor : public ImageEditor {
public:
    Json options = Json::object();
    QString base;
    bool export_ok = true;
    bool hold_exports = false;
    QStringList exported;
    std::vector<std::function<void()>> held;
    std::vector<bool> answers;  // what each submission answered (closed or not)

    Json get_options() const override { return options; }
    QString image_path() const override { return base; }
    QString get_annotation_save_path(const QString& folder) override
    {
        QDir().mkpath(folder);
        const QString stem = QFileInfo(base).completeBaseName() + QStringLiteral("_modified_20250302_140305");
        QString path = QDir(folder).filePath(stem + QStringLiteral(".png"));
        for (int n = 2; QFileInfo::exists(path); ++n)
            path = QDir(folder).filePath(QStringLiteral("%1_%2.png").arg(stem).arg(n));
        return path;
    }
    bool export_annotation(const QString& path, std::function<void(bool, SubmissionAnswer)> done) override
    {
        bool written = false;
        if (export_ok) {
            QImage image(40, 30, QImage::Format_RGB32);
            image.fill(Qt::red);
            written = image.save(path);
            if (written)
                exported << path;
        }
        const SubmissionAnswer answer = [this](bool complete) { answers.push_back(complete); };
        if (hold_exports)
            held.push_back([done, written, answer] { done(written, answer); });
        else
            done(written, answer);
        return true;
    }
    // Answers the held export `i`; returns once its submission has answered.
    void finish_export(size_t i)
    {
        held.at(i)();
        wait_for_task_writes();
    }
};

class CountingWorker : public TaskWorkerControl {
public:
    int wakes = 0;
    void connect_signals(QObject*, Handlers) override {}
    void start() override {}
    void wake_up() override { ++wakes; }
    void stop() override {}
};

class PictureFlowTest : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        assistants = std::make_shared<RecordingAssistants>();
        set_generation_assistants(assistants);
        host.worker = &worker;
    }

    void TearDown() override
    {
        wait_for_dialog_threads();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_generation_assistants(nullptr);
        WorkerTest::TearDown();
    }

    // A small picture in the test folder (sub-folders created).
    QString picture(const QString& relative) const
    {
        const QString path = QDir(dir.path()).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(path);
        return path;
    }

    // Writes a data file and opens it as the kind's document.
    QString open_document(const QString& kind, const QString& name, const Json& records)
    {
        const QString path = write_json(name, Json{{ss(document_list_key(kind)), records}});
        host.space.set_document(kind, OpenDocument{path, std::make_shared<Json>(read_json(path)), false});
        return path;
    }

    Json record(const QString& kind, int row) { return *host.space.record(kind, row); }

    static Json all_tasks() { return gt::get_all_tasks(); }

    QStringList prompt_lines() const { return host.fake_prompts.lines(); }

    FakeViewHost host;
    CountingWorker worker;
    std::shared_ptr<RecordingAssistants> assistants;
};

}  // namespace cq::test
