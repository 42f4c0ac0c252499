// The worker threads of the resource organisation and reanalysis tools.
// Each reads the screenplay, the storyboard and the resource files, makes
// one LLM call and checks the reply; neither writes anything, so a result
// nobody takes leaves no trace. Each runs once, reports its steps through
// `progress` and ends with `analysis_done` (ok, result); every failure
// arrives there as a ready-to-show text under `error`.
//
// Options (copied at construction): script_path, storyboard_path,
// scene_path, character_path, prop_path and the call target provider,
// model, api_key, base_url, use_proxy; the reanalysis also `selection`
// {characters: [name], props: [name], scenes: [{scene_name, shot_ids: null
// for the whole scene, or the chosen ids}]}.
//
// Results: organisation {patch, report, rows}; reanalysis {updates, report,
// items_context, selection}.
//
// `cancel()` (any thread) makes the worker stop between its steps without a
// result; an LLM call already out is not cut short.
#pragma once

#include "data/json_metatype.h"
#include "data/json_values.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace cq {

// The screenplay as strict UTF-8 with line feeds. Throws Error.
QString read_script_text(const QString& path);

class ResourceToolWorker : public QThread {
    Q_OBJECT
public:
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

signals:
    void progress(const QString& line);
    void analysis_done(bool ok, const cq::Json& result);

protected:
    ResourceToolWorker(const Json& options, QObject* parent);
    void run() override;
    // The whole analysis; throws on failure. An empty result means cancelled.
    virtual Json analyse() = 0;
    // The reply of the one LLM call.
    QString call_llm(const QString& system_prompt, const QString& user_prompt);
    // The rule texts of these kinds, read now so that an edited rule file
    // counts from the next run on; throws listing what is missing.
    static QHash<QString, QString> load_rules(const QStringList& kinds);

    Json options_;

private:
    std::atomic_bool cancelled_{false};
};

class ResourceFillWorker : public ResourceToolWorker {
    Q_OBJECT
public:
    explicit ResourceFillWorker(const Json& options, QObject* parent = nullptr);

protected:
    Json analyse() override;
};

class ResourceReanalyzeWorker : public ResourceToolWorker {
    Q_OBJECT
public:
    explicit ResourceReanalyzeWorker(const Json& options, QObject* parent = nullptr);

protected:
    Json analyse() override;
};

}  // namespace cq
