// The knowledge base: six rule files of fixed names in "knowledge_base/" of the
// program folder, which the LLM tools put into their instructions.
//  - locate and check: get_knowledge_base_dir, get_knowledge_path,
//    knowledge_exists;
//  - change: copy_to_knowledge_base, restore_default_knowledge;
//  - the installation's own rule files (a Qt resource of this library):
//    default_knowledge_text, install_default_knowledge, which the program
//    runs at start so that a new installation can split a screenplay at once;
//  - read: load_knowledge_texts, check_missing_knowledge, ensure_knowledge
//    (which asks the GUI, through a hook, to show the missing-files warning);
//  - the one-time move of rule files named by an older settings scheme.
// Nothing is cached: every call looks at the disk.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class QObject;

namespace cq {

struct KnowledgeType {
    QString kind;       // "split_rules" …
    QString label;      // "拆分镜规则" …
    QString file_name;  // kind + ".md"
    QString description;
};

// The six kinds, in dialog-row order.
const std::vector<KnowledgeType>& KNOWLEDGE_TYPES();
// The kind's row, or nullptr for a kind outside the table.
const KnowledgeType* knowledge_type(const QString& kind);

// The folder, created with any missing parents. Throws OsError when it cannot be.
QString get_knowledge_base_dir();
// The kind's file path, or "" for a kind outside the table.
QString get_knowledge_path(const QString& kind);
// True when the kind's file is a regular file of non-zero size.
bool knowledge_exists(const QString& kind);

// Copies a chosen file over the kind's file (content, modification time, permission
// bits) and returns the destination. Throws ValueError "源文件不存在: {src}",
// "未知的知识库类型: {kind}", or "所选文件已是知识库中的{label}文件: {path}"
// when the source is the destination itself; OsError when the copy fails.
QString copy_to_knowledge_base(const QString& src_path, const QString& kind);

// Deletes the kind's file. False, changing nothing, when there is none or the
// kind is outside the table.
bool restore_default_knowledge(const QString& kind);

// The rule file the installation brings for the kind (UTF-8), or empty for
// a kind outside the table.
QByteArray default_knowledge_text(const QString& kind);

// Writes the installation's file of the kind when the kind has no file at
// all; a file already there (even an empty one the user put there) is never
// replaced. True when it wrote one. Throws OsError when the write fails.
bool install_default_knowledge(const QString& kind);
// Does it for every kind, in table order; the kinds written. Never throws:
// a kind that cannot be written is left for the next start.
QStringList install_default_knowledge();

// texts: kind -> whole content (UTF-8, line breaks as LF) of each readable,
// non-blank kind; missing: one message per other kind, in request order.
// Never throws.
using KnowledgeTexts = QHash<QString, QString>;
std::pair<KnowledgeTexts, QStringList> load_knowledge_texts(const QStringList& kinds);
QStringList check_missing_knowledge(const QStringList& kinds);

// The text of the missing-files warning box for these messages.
QString knowledge_warning_text(const QStringList& missing);

// Shows the missing-files warning on the GUI thread; it must not wait for the
// user. Installed by the GUI layer.
using KnowledgeWarningHook = std::function<void(QObject* parent, const QStringList& missing)>;
void set_knowledge_warning_hook(KnowledgeWarningHook hook);

// (true, {}) when every kind is usable. Otherwise (false, messages) at once;
// on the GUI thread the warning hook shows them first, elsewhere nothing is
// shown and the caller reports the messages itself.
std::pair<bool, QStringList> ensure_knowledge(const QStringList& kinds, QObject* parent = nullptr);

// Rule files of the older scheme, whose paths sit in settings store A.
// True when the kind's file was moved in (the old key is then removed).
// Never throws.
bool _migrate_legacy_rule(const QString& kind);
// The kinds moved, in table order.
QStringList migrate_legacy_rules();

}  // namespace cq
