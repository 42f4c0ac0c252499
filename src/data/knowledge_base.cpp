/*
 * Finds, checks, fills and reads the rule files, one per row of a fixed table that ties each kind
 * to a label and a file name. Paths come from that table and the program folder, so an unknown
 * kind ends as an empty path or an error before the disk is touched. Copying, deleting and
 * installing take the JsonHandler lock of the target path. Reading collects a message per unusable
 * kind instead of throwing, and ensure_knowledge turns those messages into a warning through a
 * hook shared under a mutex. Moving the older files must come before installing the defaults,
 * because a non-empty file already in place stops the move.
 */
#include "data/knowledge_base.h"

#include "data/app_paths.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/json_values.h"
#include "data/path_utils.h"
#include "data/text_codec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <filesystem>
#include <mutex>

#ifndef _WIN32
#include <sys/stat.h>
#endif

// The resource lives in a static library: its registration is called for,
// outside any namespace.
static void init_knowledge_defaults()
{
    // default_knowledge_text runs this through call_once before it opens a ":/knowledge_defaults/"
    // path; without it the linker may drop the resource and the open would fail.
    Q_INIT_RESOURCE(knowledge_defaults);
}

namespace cq {
namespace {

const QString kFolderName = QStringLiteral("knowledge_base");

// Where an older version kept the user's rule files, in settings store A.
const std::vector<std::pair<QString, QString>>& legacy_rule_keys()
{
    static const std::vector<std::pair<QString, QString>> keys = {
        {QStringLiteral("split_rules"), QStringLiteral("script_split/split_rules")},
        {QStringLiteral("hook_rules"), QStringLiteral("script_split/hook_rules")},
        {QStringLiteral("prompt_rules_character_scene_prop"), QStringLiteral("script_split/prompt_rules")},
    };
    return keys;
}

QString legacy_key(const QString& kind)
{
    // Maps "hook_rules" to "script_split/hook_rules", for instance. A kind without an older key
    // gives an empty string, which _migrate_legacy_rule takes as nothing to move.
    for (const auto& [k, key] : legacy_rule_keys()) {
        if (k == kind)
            return key;
    }
    return QString();
}

// The mutex guards only the hook object itself; the hook is called from a copy, outside the lock.
struct HookSlot {
    std::mutex mutex;
    KnowledgeWarningHook hook;
};

HookSlot& hook_slot()
{
    // Allocated once and not freed, so a thread still running while the program shuts down can't
    // meet a destroyed mutex.
    static auto* slot = new HookSlot();
    return *slot;
}

bool on_gui_thread()
{
    // Without an application object there is no GUI thread, so the answer is false and no warning
    // is shown.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool same_file(const QString& a, const QString& b)
{
    // Compares the files themselves rather than their spelling, so a link or a relative path to
    // the same file is recognised. An error counts as different: before the first copy the
    // destination isn't there yet, and that must not block the copy.
    std::error_code ec;
    const bool same = std::filesystem::equivalent(to_native_path(a), to_native_path(b), ec);
    return !ec && same;
}

// The source's modification time on the copy; a copy without it is still a
// good copy.
void copy_file_time(const QString& src, const QString& dst)
{
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(to_native_path(src), ec);
    if (!ec)
        std::filesystem::last_write_time(to_native_path(dst), t, ec);
}

}  // namespace

const std::vector<KnowledgeType>& KNOWLEDGE_TYPES()
{
    // Built on first use and not changed afterwards, so the pointers that knowledge_type returns
    // into this vector stay valid while the program runs normally.
    static const std::vector<KnowledgeType> types = [] {
        const struct {
            const char* kind;
            QString label;
            QString description;
        } rows[] = {
            {"split_rules", QStringLiteral("拆分镜规则"), QStringLiteral("剧本拆分为分镜表时必须遵守的规则")},
            {"hook_rules", QStringLiteral("钩子技巧"), QStringLiteral("开头钩、中间钩、集末钩的设计技巧")},
            {"prompt_rules_character_scene_prop", QStringLiteral("人物/场景/物品提示词技巧"),
             QStringLiteral("生成/重写人物、场景、物品资料提示词的技巧")},
            {"prompt_rules_image", QStringLiteral("首帧图片提示词技巧"), QStringLiteral("撰写首帧图片提示词的技巧")},
            {"prompt_rules_video", QStringLiteral("视频提示词技巧"),
             QStringLiteral("撰写图生视频/视频生成提示词的技巧")},
            {"resource_extract_rules", QStringLiteral("资源提取规则"),
             QStringLiteral("从剧本和分镜表中提取/梳理资源的规则")},
        };
        std::vector<KnowledgeType> out;
        for (const auto& r : rows) {
            // The file name follows from the kind: "split_rules" becomes "split_rules.md".
            // Renaming a kind therefore also changes the file looked for on disk and in the
            // resource.
            const QString kind = QString::fromLatin1(r.kind);
            out.push_back({kind, r.label, kind + QStringLiteral(".md"), r.description});
        }
        return out;
    }();
    return types;
}

const KnowledgeType* knowledge_type(const QString& kind)
{
    for (const KnowledgeType& t : KNOWLEDGE_TYPES()) {
        if (t.kind == kind)
            return &t;
    }
    return nullptr;
}

QString get_knowledge_base_dir()
{
    // Even a mere lookup creates the folder, so callers that only want to check a file can also
    // get the OsError.
    const QString dir = QDir(program_dir()).filePath(kFolderName);
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir))
        throw OsError(QStringLiteral("无法创建文件夹: %1").arg(dir));
    return dir;
}

QString get_knowledge_path(const QString& kind)
{
    // The kind is tested first, so an unknown one returns without creating the folder.
    const KnowledgeType* t = knowledge_type(kind);
    if (!t)
        return QString();
    return QDir(get_knowledge_base_dir()).filePath(t->file_name);
}

bool knowledge_exists(const QString& kind)
{
    const QString path = get_knowledge_path(kind);
    if (path.isEmpty())
        return false;
    // Only the size is looked at: a file holding nothing but spaces passes here, while
    // load_knowledge_texts reports it as empty.
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

QString copy_to_knowledge_base(const QString& src_path, const QString& kind)
{
    if (src_path.isEmpty() || !QFileInfo(src_path).isFile())
        throw ValueError(QStringLiteral("源文件不存在: %1").arg(src_path));
    const KnowledgeType* t = knowledge_type(kind);
    if (!t)
        throw ValueError(QStringLiteral("未知的知识库类型: %1").arg(kind));
    const QString dst = get_knowledge_path(kind);
    // Copying the base's own file onto itself would first empty it.
    if (same_file(src_path, dst))
        throw ValueError(QStringLiteral("所选文件已是知识库中的%1文件: %2").arg(t->label, src_path));

    // Taken for the destination path, the same key that restoring and installing use, so the three
    // don't work on one kind's file at the same moment.
    std::lock_guard<std::recursive_mutex> guard(JsonHandler::file_lock(dst));
    // Stays -1 on Windows, or when stat fails, and then no mode taken from the source is passed
    // on.
    int mode = -1;
#ifndef _WIN32
    // The mask keeps the permission and set-id bits and drops the file type: 0100644 becomes 0644.
    struct stat st {};
    if (::stat(to_native_path(src_path).c_str(), &st) == 0)
        mode = static_cast<int>(st.st_mode & 07777);
#endif
    write_file_atomic(dst, read_file_bytes(src_path), QStringLiteral(".tmp"), mode);
#ifdef _WIN32
    QFile::setPermissions(dst, QFileInfo(src_path).permissions());
#endif
    // Must follow the write, which would otherwise leave its own newer time on the file.
    copy_file_time(src_path, dst);
    return dst;
}

bool restore_default_knowledge(const QString& kind)
{
    // Only the user's file goes away here. The default text comes back when
    // install_default_knowledge next finds the place free.
    const QString path = get_knowledge_path(kind);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    std::lock_guard<std::recursive_mutex> guard(JsonHandler::file_lock(path));
    return QFile::remove(path);
}

QByteArray default_knowledge_text(const QString& kind)
{
    const KnowledgeType* t = knowledge_type(kind);
    if (!t)
        return QByteArray();
    static std::once_flag once;
    std::call_once(once, init_knowledge_defaults);
    QFile file(QStringLiteral(":/knowledge_defaults/") + t->file_name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool install_default_knowledge(const QString& kind)
{
    const QString path = get_knowledge_path(kind);
    if (path.isEmpty())
        return false;
    // The existence test sits inside the lock, so a file copied in just before isn't overwritten
    // by the default. The link test is needed because exists() follows links: a link with a
    // missing target looks absent, yet it belongs to the user and is kept.
    std::lock_guard<std::recursive_mutex> guard(JsonHandler::file_lock(path));
    // Nearly every start finds the file there: the text is read only when it is not.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return false;
    const QByteArray text = default_knowledge_text(kind);
    if (text.isEmpty())
        return false;
    write_file_atomic(path, text, QStringLiteral(".tmp"));
    return true;
}

QStringList install_default_knowledge()
{
    QStringList written;
    for (const KnowledgeType& t : KNOWLEDGE_TYPES()) {
        // The try block is inside the loop, so a failure with one kind doesn't keep the later ones
        // from being installed.
        try {
            if (install_default_knowledge(t.kind))
                written << t.kind;
        } catch (const std::exception&) {
            // A folder that cannot be written to now is tried again at the next start.
        }
    }
    return written;
}

std::pair<KnowledgeTexts, QStringList> load_knowledge_texts(const QStringList& kinds)
{
    KnowledgeTexts texts;
    QStringList missing;
    for (const QString& kind : kinds) {
        const KnowledgeType* t = knowledge_type(kind);
        if (!t) {
            missing << QStringLiteral("未知知识类型: %1").arg(kind);
            continue;
        }
        // One unreadable file becomes a message and the loop goes on. A kind requested twice is
        // read twice, and gives two messages if it is missing.
        try {
            const QString path = get_knowledge_path(kind);
            if (!QFileInfo::exists(path)) {
                missing << QStringLiteral("%1 文件不存在").arg(t->label);
                continue;
            }
            const DecodeResult decoded = decode_utf8_strict(read_file_bytes(path));
            if (!decoded.text)
                throw ValueError(decoded.error);
            QString text = *decoded.text;
            // The pairs must go first: "a\r\nb" becomes "a\nb", whereas replacing the single "\r"
            // first would give two line breaks.
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
            // Trimming only serves the blank test; the text stored below keeps its leading and
            // trailing blanks.
            if (trim_unicode(text).isEmpty()) {
                missing << QStringLiteral("%1 文件为空").arg(t->label);
                continue;
            }
            texts.insert(kind, text);
        } catch (const std::exception& e) {
            missing << QStringLiteral("%1 读取失败: %2").arg(t->label, error_text(e));
        }
    }
    return {texts, missing};
}

QStringList check_missing_knowledge(const QStringList& kinds)
{
    return load_knowledge_texts(kinds).second;
}

QString knowledge_warning_text(const QStringList& missing)
{
    QStringList lines;
    lines << QStringLiteral("缺少以下知识库文件，无法运行：") << QString();
    for (const QString& m : missing)
        lines << QStringLiteral("  • %1").arg(m);
    lines << QString() << QStringLiteral("请先在「设置 → 知识库配置」中完成配置。");
    return lines.join(QLatin1Char('\n'));
}

void set_knowledge_warning_hook(KnowledgeWarningHook hook)
{
    HookSlot& slot = hook_slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.hook = std::move(hook);
}

std::pair<bool, QStringList> ensure_knowledge(const QStringList& kinds, QObject* parent)
{
    const QStringList missing = check_missing_knowledge(kinds);
    if (missing.isEmpty())
        return {true, {}};
    if (on_gui_thread()) {
        // Copied under the lock and called after its release, so a slow hook doesn't hold up other
        // threads and a hook that calls set_knowledge_warning_hook doesn't deadlock.
        KnowledgeWarningHook hook;
        {
            HookSlot& slot = hook_slot();
            std::lock_guard<std::mutex> lock(slot.mutex);
            hook = slot.hook;
        }
        if (hook)
            hook(parent, missing);
    }
    return {false, missing};
}

bool _migrate_legacy_rule(const QString& kind)
{
    try {
        // A non-empty file wins over the older one, and the old key then stays in the store. An
        // empty file doesn't count and may be replaced.
        if (knowledge_exists(kind))
            return false;
        const QString key = legacy_key(kind);
        if (key.isEmpty())
            return false;
        QSettings store(QStringLiteral("Quillframe"), QStringLiteral("MainWindow"));
        const QString path = trim_unicode(store.value(key).toString());
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return false;
        // The key is removed only after the copy has succeeded. If the copy throws, the stored
        // path survives and a later call can try again.
        copy_to_knowledge_base(path, kind);
        store.remove(key);
        store.sync();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QStringList migrate_legacy_rules()
{
    QStringList moved;
    for (const auto& [kind, key] : legacy_rule_keys()) {
        (void)key;
        if (_migrate_legacy_rule(kind))
            moved << kind;
    }
    return moved;
}

}  // namespace cq
