/*
 * Holds an id list and an id-to-description map for each category behind one mutex, and fills them
 * from two sources. At start the saved settings supply ids only; later a background thread asks
 * the gateway for one category after another, replaces both containers for it and gathers the
 * lists for a single settings save at the end. Readers copy out under the lock, so a list they
 * hold doesn't change when a fetch lands. An empty or failed reply leaves that category's earlier
 * data in place.
 */
#include "gateway/model_cache.h"

#include "data/generation_settings.h"
#include "data/json_values.h"
#include "data/logging.h"
#include "gateway/fetch_thread.h"
#include "gateway/mintway_api.h"
#include "gateway/openrouter_models.h"

#include <QThread>

#include <map>
#include <mutex>

namespace cq::model_cache {
namespace {

// Process-wide, and never destroyed: the fetch thread may still run at exit.
struct State {
    std::mutex lock;
    std::map<QString, QStringList> ids;
    std::map<QString, QMap<QString, QString>> descriptions;
    QThread* current = nullptr;  // GUI thread only
};

State& state()
{
    static auto* s = [] {
        // A function static is initialized once even when threads race here, so this seeding needs
        // no lock.
        auto* st = new State();
        for (const QString& c : MODEL_CATEGORIES()) {
            st->ids[c];
            st->descriptions[c];
        }
        return st;
    }();
    return *s;
}

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("model_cache");
}

}  // namespace

const QStringList& MODEL_CATEGORIES()
{
    // Allocated and left alive, so the fetch thread can still walk the list while statics are
    // destroyed at exit.
    static const auto* c = new QStringList{QStringLiteral("image"), QStringLiteral("llm"), QStringLiteral("video"),
                                           QStringLiteral("speech")};
    return *c;
}

QStringList get_models(const QString& category)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    // find rather than operator[], so asking for an unlisted category adds no key.
    const auto it = s.ids.find(category);
    return it == s.ids.end() ? QStringList() : it->second;
}

QString get_model_description(const QString& category, const QString& model_id)
{
    if (model_id.isEmpty())
        return QString();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    const auto it = s.descriptions.find(category);
    // An unknown id yields an empty string, so callers can't tell a missing model from a blank
    // description.
    return it == s.descriptions.end() ? QString() : trim_unicode(it->second.value(model_id));
}

void set_models(const QString& category, const QStringList& models)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    s.ids[category] = models;
}

void set_model_descriptions(const QString& category, const QMap<QString, QString>& descriptions)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    s.descriptions[category] = descriptions;
}

QString get_model_description_by_id(const QString& model_id)
{
    if (model_id.isEmpty())
        return QString();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    // The category order decides when an id is described twice: with both an llm and a video text,
    // the llm one is returned. A blank text doesn't end the search.
    for (const QString& category : MODEL_CATEGORIES()) {
        const auto it = s.descriptions.find(category);
        if (it == s.descriptions.end())
            continue;
        const QString description = trim_unicode(it->second.value(model_id));
        if (!description.isEmpty())
            return description;
    }
    return QString();
}

QThread* refresh_models(const QStringList& categories, bool force)
{
    State& s = state();
    // With force, a new thread starts even while the old one runs, and current then points to the
    // new one only.
    if (thread_running(s.current) && !force)
        return nullptr;
    const QStringList wanted = categories.isEmpty() ? MODEL_CATEGORIES() : categories;
    // wanted is captured by value because the thread can outlive this call and the caller's list.
    s.current = start_detached_thread(QStringLiteral("mintway-model-fetch"), [wanted] {
        try {
            _fetch_models(wanted);
        } catch (...) {
            // The fetch reports its own failures; nothing may leave the thread.
        }
    });
    return s.current;
}

void _fetch_models(const QStringList& categories)
{
    const auto log = logger();
    // Only categories that returned ids add a key, so a failed one is never written as an empty
    // list.
    Json noted = Json::object();
    for (const QString& category : categories) {
        // The program is ending: the settings and the network are going away.
        if (application_exiting())
            return;
        // The try sits inside the loop: a timeout on "image" is logged and "llm" is still
        // requested.
        try {
            mintway_api::CallOptions o;
            o.timeout = 15;
            const Json records = openrouter_models::_reply_records(mintway_api::v1_models({category}, o));
            QStringList ids;
            QMap<QString, QString> descriptions;
            Json entries = Json::array();
            for (const Json& r : records) {
                const QString id = json_str(r, "id");
                if (id.isEmpty())
                    continue;
                ids << id;
                const QString description = trim_unicode(json_str(r, "description"));
                if (!description.isEmpty())
                    descriptions[id] = description;
                // Ids starting with '~' stay in the cached id list but get no entry, so the picker
                // that reads mintway_models doesn't offer them.
                if (category == QLatin1String("llm") && !id.startsWith(QLatin1Char('~')))
                    entries.push_back(openrouter_models::llm_model_entry(r));
            }
            unless_exiting([&] {
                if (ids.isEmpty()) {
                    log->warn("[model_cache] {} 返回空列表", category);
                    // Leaves only the lambda; the loop goes on with the next category.
                    return;
                }
                set_models(category, ids);
                set_model_descriptions(category, descriptions);
                noted[ss(QStringLiteral("mintway_models_") + category)] = json_text_array(ids);
                // llm is saved twice: its plain ids as mintway_models_llm, and these fuller
                // entries, which openrouter_models reads first.
                if (category == QLatin1String("llm"))
                    noted["mintway_models"] = entries;
                log->info("[model_cache] {} 拉取成功: {} 个模型", category, ids.size());
            });
        } catch (const std::exception& e) {
            unless_exiting([&] { log->warn("[model_cache] {} 拉取失败: {}", category, error_text(e)); });
        }
    }
    if (noted.empty())
        return;
    unless_exiting([&] {
        try {
            save_settings(noted);
        } catch (const std::exception& e) {
            log->warn("[model_cache] 保存配置失败: {}", error_text(e));
        }
    });
}

void init_from_settings()
{
    const Json settings = load_settings();
    for (const QString& category : MODEL_CATEGORIES()) {
        QStringList ids;
        for (const Json& id : json_array(settings, ss(QStringLiteral("mintway_models_") + category).c_str()))
            ids << value_str(id);
        if (!ids.isEmpty())
            set_models(category, ids);
    }
    // Without a saved id list for llm, the ids are taken from its saved entries instead.
    if (json_array(settings, "mintway_models_llm").empty()) {
        QStringList ids;
        for (const Json& entry : json_array(settings, "mintway_models")) {
            const QString id = json_str(entry, "id");
            if (!id.isEmpty())
                ids << id;
        }
        if (!ids.isEmpty())
            set_models(QStringLiteral("llm"), ids);
    }
}

}  // namespace cq::model_cache
