// The gateway's image-model list, asked in a worker thread so that a dialog
// opens at once with the cached list and takes the fresh one when it comes.
// Start it as a dialog thread (dialog_threads.h): it deletes itself after
// its run, and a result whose receiver is gone is dropped.
#pragma once

#include "data/json_metatype.h"
#include "data/json_values.h"
#include "gateway/media_common.h"

#include <QThread>

#include <functional>
#include <vector>

namespace cq {

// [{label, value}, …] and back.
Json model_options_to_json(const std::vector<ModelOption>& models);
std::vector<ModelOption> model_options_from_json(const Json& models);

class ModelListFetch : public QThread {
    Q_OBJECT
public:
    explicit ModelListFetch(std::function<std::vector<ModelOption>()> fetch, QObject* parent = nullptr);

signals:
    // The list as model_options_to_json writes it; never emitted when the
    // fetch failed or gave nothing.
    void models_fetched(const cq::Json& models);

protected:
    void run() override;

private:
    std::function<std::vector<ModelOption>()> fetch_;
};

}  // namespace cq
