/*
 * Runs one blocking chat completion in a worker thread and reports the outcome through a single
 * signal. The call's data is moved in before the thread starts, so run() needs nothing from the
 * dialog. The two subclasses only fill in that data and share the same run().
 */
#include "assistants/chat_call_worker.h"

#include "data/errors.h"
#include "gateway/llm_api.h"

#include <utility>

namespace cq {

ChatCallWorker::ChatCallWorker(Call call, QObject* parent) : QThread(parent), call_(std::move(call)) {}

void ChatCallWorker::run()
{
    bool ok = false;
    QString text;
    try {
        llm_api::ChatOptions options;
        options.image_paths = call_.image_paths;
        options.base_url = call_.base_url;
        options.use_proxy = call_.use_proxy;
        text = llm_api::chat_completion(call_.provider, call_.api_key, call_.model, call_.system_prompt,
                                        call_.user_prompt, options);
        // Reached only when the call returned, so an exception leaves `ok` false and its text
        // takes the reply's place.
        ok = true;
    } catch (const std::exception& e) {
        text = error_text(e);
    } catch (...) {
        // An exception that left run() would end the whole program, so other types are caught too.
        text = QStringLiteral("未知错误");
    }
    // Checked after the blocking call, so a cancel during it drops the reply and the error alike.
    if (!cancelled_)
        emit call_done(ok, text);
}

OptimizeWorker::OptimizeWorker(const QString& provider, const QString& api_key, const QString& model,
                               const QString& system_prompt, const QString& user_prompt, const QStringList& image_paths,
                               const QString& base_url, bool use_proxy, QObject* parent)
    : ChatCallWorker({provider, api_key, model, system_prompt, user_prompt, image_paths, base_url, use_proxy}, parent)
{}

// The empty braces stand for image_paths. The values are matched by position, so their order has
// to follow the fields of Call.
TranslateWorker::TranslateWorker(const QString& provider, const QString& api_key, const QString& model,
                                 const QString& system_prompt, const QString& user_prompt, const QString& base_url,
                                 bool use_proxy, QObject* parent)
    : ChatCallWorker({provider, api_key, model, system_prompt, user_prompt, {}, base_url, use_proxy}, parent)
{}

}  // namespace cq
