// The gateway's model ids and descriptions of the categories "image", "llm",
// "video" and "speech", kept for the whole process so that pickers and
// clients never wait for the network.
//  - `init_from_settings` seeds the id lists from the settings file at start;
//  - `refresh_models` fetches the lists in a background thread
//    ("mintway-model-fetch"), replaces what each category returned and saves
//    only the model-list keys through the merging settings save;
//  - readers get copies, under one lock, from any thread.
// The fetch thread is not waited for at exit: everything it touches lives to
// the end of the process.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class QThread;

namespace cq::model_cache {

// "image", "llm", "video", "speech", in fetch order.
const QStringList& MODEL_CATEGORIES();

// A copy of the category's ids (empty for an unlisted category).
QStringList get_models(const QString& category);
// The category's description of the model, trimmed; "" when there is none.
QString get_model_description(const QString& category, const QString& model_id);
void set_models(const QString& category, const QStringList& models);
void set_model_descriptions(const QString& category, const QMap<QString, QString>& descriptions);
// The first description of the id across image, llm, video, speech.
QString get_model_description_by_id(const QString& model_id);

// Starts the fetch thread over `categories` (empty: all four) and returns
// it; nothing is started, and nullptr returned, while the last one still
// runs unless `force`. Call from the GUI thread.
QThread* refresh_models(const QStringList& categories = QStringList(), bool force = false);

// Fills the id lists from the settings file.
void init_from_settings();

// The body of the fetch thread, run in the calling thread.
void _fetch_models(const QStringList& categories);

}  // namespace cq::model_cache
