// One LLM chat call of the prompt optimiser or the dialogue translator, run
// in a thread of its own so that the dialog never waits for the gateway.
// Start it as a dialog thread (data/dialog_threads.h) with `cancel` as its
// stop request: the dialog that started it may close while the call is out,
// and the thread then ends on its own once the call returns, its answer
// dropped. The call itself is not cut short.
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace cq {

class ChatCallWorker : public QThread {
    Q_OBJECT
public:
    struct Call {
        QString provider;
        QString api_key;
        QString model;
        QString system_prompt;
        QString user_prompt;
        QStringList image_paths;
        QString base_url;  // "" for the provider's own
        bool use_proxy = true;
    };

    explicit ChatCallWorker(Call call, QObject* parent = nullptr);

    // From any thread: no answer is emitted once this is set.
    void cancel() { cancelled_ = true; }
    bool is_cancelled() const { return cancelled_; }

signals:
    // Once at the end, unless cancelled: (true, the reply) or (false, the
    // error text ready to show).
    void call_done(bool ok, const QString& text);

protected:
    void run() override;

private:
    Call call_;
    std::atomic_bool cancelled_{false};
};

// The optimiser's call: the pictures go along with the prompt.
class OptimizeWorker : public ChatCallWorker {
public:
    OptimizeWorker(const QString& provider, const QString& api_key, const QString& model, const QString& system_prompt,
                   const QString& user_prompt, const QStringList& image_paths, const QString& base_url = QString(),
                   bool use_proxy = true, QObject* parent = nullptr);
};

// The translator's call: text only.
class TranslateWorker : public ChatCallWorker {
public:
    TranslateWorker(const QString& provider, const QString& api_key, const QString& model, const QString& system_prompt,
                    const QString& user_prompt, const QString& base_url = QString(), bool use_proxy = true,
                    QObject* parent = nullptr);
};

}  // namespace cq
