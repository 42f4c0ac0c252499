/*
 * Shows the journal of model calls, with a list of entries on the left and the chosen entry's text
 * on the right. A load empties the view, reads the journal in a worker thread and hands the result
 * back to the GUI thread, which fills the list. List rows and `entries_` share their indexes, so
 * both are always replaced together. Clearing works on the result of the last finished read and
 * then loads again.
 */
#include "assistants/widgets/prompt_optimize_log_dialog.h"

#include "assistants/prompt_optimizer.h"
#include "assistants/widgets/assistant_chat_support.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "ui/dialog_manager.h"
#include "ui/elided_item_delegate.h"
#include "ui/ui_theme.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QThread>
#include <QVBoxLayout>

namespace cq {
namespace {

namespace po = prompt_optimizer;

// Text colour of the rows whose call is not recorded as a success.
const char* const FAILED_COLOR = "#f44336";

}  // namespace

// `prompts_or_widgets` settles a null argument, as clear_logs uses `prompts_` unchecked.
PromptOptimizeLogDialog::PromptOptimizeLogDialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
    : QDialog(parent), prompts_(prompts_or_widgets(std::move(prompts)))
{
    setWindowTitle(QStringLiteral("大模型调用日志"));
    setMinimumSize(900, 560);

    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);

    auto* left = new QWidget(splitter);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->addWidget(assistant_chat::plain_label(
        QStringLiteral("调用记录（新的在前，最多保留最近 %1 条）:").arg(po::DEFAULT_LOG_LIMIT), left));
    list = new QListWidget(left);
    // A row longer than the list ends in "…" (its tooltip has it whole).
    new ElidedTipDelegate(list, true);
    left_layout->addWidget(list);

    auto* right = new QWidget(splitter);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->addWidget(assistant_chat::plain_label(QStringLiteral("提交内容与返回结果:"), right));
    detail = new QPlainTextEdit(right);
    detail->setReadOnly(true);
    detail->setStyleSheet(QStringLiteral("QPlainTextEdit { font-size: 11px; background: #fafafa; }"));
    right_layout->addWidget(detail);

    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setSizes({300, 600});
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout();
    refresh_btn = new QPushButton(QStringLiteral("刷新"), this);
    clear_btn = new QPushButton(QStringLiteral("清空日志"), this);
    style_button(clear_btn, QStringLiteral("danger"));
    close_btn = new QPushButton(QStringLiteral("关闭"), this);
    buttons->addWidget(refresh_btn);
    buttons->addWidget(clear_btn);
    buttons->addStretch();
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);

    connect(list, &QListWidget::currentRowChanged, this,
            [this](int row) { guarded_call(QStringLiteral("调用日志"), [&] { show_entry(row); }); });
    connect(refresh_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("刷新调用日志"), [&] { load_logs(); }); });
    connect(clear_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("清空调用日志"), [&] { clear_logs(); }); });
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);

    // Comes last because loading uses the list, the detail box and the buttons, and its result
    // relies on the connections above.
    load_logs();
}

PromptOptimizeLogDialog::~PromptOptimizeLogDialog()
{
    // A read under way ends early; nobody waits for its answer.
    stop_->store(true);
}

void PromptOptimizeLogDialog::load_logs()
{
    // Each load takes a new number, by which its answer is recognised when it arrives.
    const int id = ++load_id_;
    loading_ = true;
    entries_ = Json::array();
    {
        // Clearing the list can change the current row; the blocker keeps that from reaching
        // show_entry in the middle of the reset.
        const QSignalBlocker blocker(list);
        list->clear();
    }
    detail->setPlainText(QStringLiteral("正在读取日志…"));
    // Both buttons stay off until show_logs, so no second read or clearing is started from them
    // meanwhile.
    refresh_btn->setEnabled(false);
    clear_btn->setEnabled(false);

    // Owned jointly by the worker and the slot below, so the worker can still write its result
    // after the viewer is gone.
    auto answer = std::make_shared<po::JournalRead>();
    // The log path is worked out here, in the GUI thread, and captured by value with the stop
    // flag. The worker touches neither `this` nor a widget.
    auto* reader = QThread::create([answer, path = po::_get_log_file(), stop = stop_] {
        *answer = po::read_journal_file(path, po::DEFAULT_LOG_LIMIT, stop.get());
    });
    reader->setObjectName(QStringLiteral("journal-read"));
    // Queued to this thread, and dropped with the viewer when it is gone first.
    connect(reader, &QThread::finished, this, [this, id, answer] {
        // Drops the answer of an overtaken read: if load 1 finishes after load 2 has begun, `id`
        // is 1 and `load_id_` is 2, and only the second fills the list.
        if (id != load_id_)
            return;
        // The worker has finished by now, so its result can be moved out without a lock.
        guarded_call(QStringLiteral("读取调用日志"), [&] { show_logs(std::move(*answer)); });
    });
    // The callback holds the shared flag and not the viewer, so it can be called even after the
    // viewer is destroyed.
    start_dialog_thread(reader, [stop = stop_] { stop->store(true); });
}

void PromptOptimizeLogDialog::show_logs(po::JournalRead read)
{
    loading_ = false;
    refresh_btn->setEnabled(true);
    clear_btn->setEnabled(true);
    // The entries move to `entries_`, and the moved-from member is set back to an empty array.
    // `shown_` then keeps the rest of the read, such as the line count, for clear_logs.
    entries_ = std::move(read.entries);
    read.entries = Json::array();
    shown_ = std::move(read);
    {
        // `entries_` is already the new set while the list still has the old rows, so a row signal
        // here would show the wrong entry.
        const QSignalBlocker blocker(list);
        list->clear();
        // Adds one row for each entry, in order; skipping one would shift every later row away
        // from its entry.
        for (const Json& entry : entries_) {
            const QString row = po::log_row_text(entry);
            auto* item = new QListWidgetItem(row, list);
            item->setToolTip(plain_tooltip(row));  // wider than the list at its first width
            const Json* ok = json_find(entry, "success");
            // Only a boolean true counts as success. A missing field, false, or a number such as 1
            // leaves the row in the failure colour.
            if (!(ok && ok->is_boolean() && ok->get<bool>()))
                item->setForeground(QBrush(QColor(QLatin1String(FAILED_COLOR))));
        }
    }
    if (entries_.empty()) {
        detail->setPlainText(QStringLiteral("暂无优化调用日志"));
        return;
    }
    list->setCurrentRow(0);
    // Fills the detail box even when row 0 was already current and setCurrentRow sends no signal.
    show_entry(0);
}

void PromptOptimizeLogDialog::show_entry(int row)
{
    // Qt reports row -1 when no row is current. With 3 entries, rows 0 to 2 pass; otherwise the
    // text on show stays.
    if (row < 0 || static_cast<size_t>(row) >= entries_.size())
        return;
    detail->setPlainText(po::log_detail_text(entries_[static_cast<size_t>(row)]));
}

void PromptOptimizeLogDialog::clear_logs()
{
    // During a read `entries_` is empty and `shown_` still describes the previous one, so the
    // question would give wrong numbers.
    if (loading_)
        return;
    QString question = QStringLiteral("确定要清空全部优化调用日志吗？");
    // Older entries, and lines damaged by a crash, are deleted with the rest:
    // say so when the list does not show them all.
    const auto listed = static_cast<qint64>(entries_.size());
    // With 230 lines in the file and 200 entries listed, the question names both numbers; with 200
    // and 200 it stays short.
    if (shown_.lines > listed)
        question += QStringLiteral("\n\n日志文件共有 %1 行记录，列表只显示了其中 %2 条；清空会把它们全部删除。")
                        .arg(shown_.lines)
                        .arg(listed);
    if (!prompts_->ask_yes_no(this, QStringLiteral("清空日志"), question))
        return;
    // Takes the read result rather than a path, so `shown_` has to match what the user was just
    // asked about.
    const auto [ok, reason] = po::clear_optimize_log_as_read(shown_);
    if (!ok)
        prompts_->warning(this, QStringLiteral("清空失败"), reason);
    // Runs after a failure too, so the list shows what the file holds now.
    load_logs();
}

PromptOptimizeLogDialog* show_log_viewer(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
{
    return show_singleton<PromptOptimizeLogDialog>(parent, std::move(prompts));
}

}  // namespace cq
