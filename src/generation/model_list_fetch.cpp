/*
 * Runs a given fetch function on a thread of its own and sends the model list on as JSON; the two
 * converters turn the list into label and value pairs and back. An empty list or an exception ends
 * the run without a signal.
 */
#include "generation/model_list_fetch.h"

#include "data/errors.h"
#include "data/logging.h"

#include <utility>

namespace cq {

Json model_options_to_json(const std::vector<ModelOption>& models)
{
    Json out = Json::array();
    for (const ModelOption& m : models)
        out.push_back(Json{{"label", ss(m.label)}, {"value", ss(m.value)}});
    return out;
}

std::vector<ModelOption> model_options_from_json(const Json& models)
{
    std::vector<ModelOption> out;
    if (!models.is_array())
        return out;
    for (const Json& m : models)
        out.push_back({json_str(m, "label"), json_str(m, "value")});
    return out;
}

ModelListFetch::ModelListFetch(std::function<std::vector<ModelOption>()> fetch, QObject* parent)
    : QThread(parent), fetch_(std::move(fetch))
{
    // A queued signal copies its argument by its registered type, so this name must match the one
    // in the signal's declaration.
    qRegisterMetaType<Json>("cq::Json");
}

void ModelListFetch::run()
{
    // An exception that left run() would end the program.
    try {
        const std::vector<ModelOption> models = fetch_ ? fetch_() : std::vector<ModelOption>();
        if (!models.empty())
            emit models_fetched(model_options_to_json(models));
    } catch (const std::exception& e) {
        get_logger("generation_dialogs")->warn("[ModelListFetch] 刷新模型列表失败: {}", error_text(e));
    } catch (...) {
        // The dialog keeps the list it shows.
    }
}

}  // namespace cq
