/*
 * Reads a text file of named sections and renders a section's lines against a JSON context, with
 * conditionals, loops and variables. The parsed sections sit in one process-wide state behind a
 * mutex, loaded on first use and handed out as shared read-only sets, so rendering runs outside
 * the lock. A file that is missing or unreadable yields an empty set, and asking for a section
 * then gives no value. Rendering is recursive: a block collects its own lines and passes them back
 * to the same line processor with the scope that applies to them.
 */
#include "data/prompt_template.h"

#include "data/app_paths.h"
#include "data/errors.h"
#include "data/logging.h"
#include "data/text_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <mutex>

namespace cq::prompt_template {
namespace {

const QString kLogTag = QStringLiteral("[prompt_template]");

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("prompt_template");
}

// Reached through state(), with the mutex held for each access to the other members. The chosen
// path and the loaded sections have separate lifetimes: the sections can be dropped while the path
// stays.
struct State {
    std::mutex mutex;
    bool path_chosen = false;
    QString path;
    // Null means not loaded yet; an empty set means loaded with nothing found. Since the set is
    // const and shared, a reader keeps the one it holds while a reload puts another in its place.
    std::shared_ptr<const Sections> sections;
};

State& state()
{
    static auto* s = new State();  // builders on worker threads may outlive static teardown
    return *s;
}

// Callers hold the state mutex.
const QString& chosen_path_locked(State& s)
{
    // Decided once: a template in the current folder wins over the one in the program folder, and
    // later changes of the current folder have no effect. When neither exists, the program
    // folder's path is still the one kept.
    if (!s.path_chosen) {
        const QString in_cwd = QDir::current().absoluteFilePath(TEMPLATE_FILE_NAME);
        s.path = QFileInfo(in_cwd).isFile() ? in_cwd : QDir(program_dir()).filePath(TEMPLATE_FILE_NAME);
        s.path_chosen = true;
    }
    return s.path;
}

// Each failure here is logged and gives an empty set. load_templates caches that like any other
// result, so the file is not tried again until a forced reload or a cleared cache.
Sections read_sections(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        logger()->info("{} 模板文件不存在: {}，使用硬编码提示词", kLogTag, path);
        return {};
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        logger()->warn("{} 读取模板文件失败: {}，使用硬编码提示词", kLogTag, f.errorString());
        return {};
    }
    // One invalid byte sequence rejects the whole file, so no section is used from partly decoded
    // text.
    const DecodeResult decoded = decode_utf8_strict(f.readAll());
    if (!decoded.text) {
        logger()->warn("{} 读取模板文件失败: {}，使用硬编码提示词", kLogTag, decoded.error);
        return {};
    }
    Sections sections = parse_sections(*decoded.text);
    logger()->info("{} 已加载 {} 个模板区块 from {}", kLogTag, sections.size(), path);
    return sections;
}

// --- the template language -----------------------------------------------------

const QRegularExpression& header_re()
{
    // Matches the whole trimmed line: "[INTRO_2]" opens a section, while "[Intro]" or "[INTRO] x"
    // is ordinary text.
    static const QRegularExpression re(QStringLiteral("^\\[([A-Z0-9_]+)\\]$"));
    return re;
}

const QRegularExpression& for_header_re()
{
    // Names may hold letters of other scripts because of the Unicode option. The pattern has no
    // end anchor, so text after the list name is ignored.
    static const QRegularExpression re(QStringLiteral("^@for\\s+(\\w+)\\s+in\\s+(\\w+)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& variable_re()
{
    // Braces around anything but one plain name do not match, so "{a.b}", "{ a }" and "{}" stay in
    // the output as written.
    static const QRegularExpression re(QStringLiteral("\\{(\\w+)\\}"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// "@if"/"@for" followed by white space and something more (on trimmed text).
bool opens_with(const QString& trimmed, const QString& keyword)
{
    // The size test guards the at() call. "@iffy" and a bare "@if" are not openers and are
    // rendered as ordinary text.
    return trimmed.size() > keyword.size() && trimmed.startsWith(keyword) &&
           is_unicode_blank(trimmed.at(keyword.size()).unicode());
}

bool is_if_open(const QString& t)
{
    return opens_with(t, QStringLiteral("@if"));
}
bool is_for_open(const QString& t)
{
    return opens_with(t, QStringLiteral("@for"));
}

// A chain of variable maps: a loop pass binds its names over the enclosing
// context without copying it.
struct Scope {
    // Neither pointer is owned: the variables and the parent scope must outlive this one, which
    // holds because scopes live on the stack during rendering.
    const Json* vars = nullptr;
    const Scope* parent = nullptr;

    // Searches from the innermost scope outwards. A key that holds null counts as found, so it
    // hides an outer value of the same name.
    const Json* find(const std::string& name) const
    {
        for (const Scope* s = this; s; s = s->parent) {
            if (s->vars && s->vars->is_object()) {
                auto it = s->vars->find(name);
                if (it != s->vars->end())
                    return &*it;
            }
        }
        return nullptr;
    }
};

// A string holds when it has something other than blanks, so "0" and "false" hold. An unknown name
// and null do not.
bool condition_holds(const Json* v)
{
    if (!v || v->is_null())
        return false;
    if (v->is_string())
        return !trim_unicode(qs(v->get_ref<const std::string&>())).isEmpty();
    return json_truthy(*v);
}

// An array is joined with commas, so ["a", "b"] becomes "a, b" and an empty array becomes an empty
// text.
QString substitution_text(const Json& v)
{
    if (v.is_array()) {
        QStringList parts;
        for (const Json& el : v)
            parts << value_str(el);
        return parts.join(QStringLiteral(", "));
    }
    return value_str(v);
}

// Gives the first number for {next_index}. Missing or falsy values start at 1, a fraction is cut
// off (3.9 starts at 3), and a string must be an integer. Anything else throws, which ends the
// rendering before its first line.
long long counter_start(const Json& context)
{
    const Json* v = json_find(context, "next_index");
    if (!v || !json_truthy(*v))
        return 1;
    // Only true gets this far; it is not a number type in the JSON library, so without this test
    // it would reach the throw below.
    if (v->is_boolean())
        return 1;
    if (v->is_number_integer() || v->is_number_unsigned())
        return v->get<long long>();
    if (v->is_number_float())
        return static_cast<long long>(v->get<double>());
    if (v->is_string()) {
        if (auto n = parse_int_strict(qs(v->get_ref<const std::string&>())))
            return *n;
    }
    throw ValueError(QStringLiteral("next_index 不是整数: %1").arg(value_text(*v)));
}

// One counter and one output list serve the nested blocks too, so numbering runs on through loops
// and does not restart with each pass. An instance renders once, since take() moves the lines out.
class Renderer {
public:
    explicit Renderer(long long counter) : counter_(counter) {}

    // The block functions return the index after their closing line, so a block's lines are not
    // seen again here. Trimming serves the tests alone: a line goes out with its own indentation,
    // and one that is blank after substitution is dropped.
    void process(const QStringList& lines, const Scope& scope)
    {
        int i = 0;
        while (i < lines.size()) {
            const QString t = trim_unicode(lines.at(i));
            if (is_if_open(t))
                i = process_if(lines, i, scope);
            else if (is_for_open(t))
                i = process_for(lines, i, scope);
            else {
                const QString text = substitute(lines.at(i), scope);
                if (!trim_unicode(text).isEmpty())
                    out_ << text;
                ++i;
            }
        }
    }

    QStringList take() { return std::move(out_); }

private:
    // Renders the conditional block opened at `start`; returns the index after it.
    int process_if(const QStringList& lines, int start, const Scope& scope)
    {
        // Only this block's own @else and @endif count. In "@if a, @if b, @else, @endif, @else,
        // @endif" the second line raises the depth to 2, so the first @else and @endif are copied
        // as content, and the later @else switches sides at depth 1. Inner blocks are evaluated
        // when the chosen side is processed. Without an @endif the block runs to the last line,
        // and the returned index, past the end, stops the caller's loop.
        QStringList if_lines;
        QStringList else_lines;
        bool in_else = false;
        int depth = 1;
        int i = start + 1;
        for (; i < lines.size(); ++i) {
            const QString t = trim_unicode(lines.at(i));
            if (is_if_open(t)) {
                ++depth;
            } else if (t == QLatin1String("@endif")) {
                if (--depth == 0)
                    break;
            } else if (depth == 1 && t == QLatin1String("@else")) {
                in_else = true;  // a second one at this level is dropped
                continue;
            }
            (in_else ? else_lines : if_lines) << lines.at(i);
        }
        // Everything after "@if" is one variable name; there are no operators, so "a b" is looked
        // up as a single name and fails. The side not chosen is not rendered and uses up no
        // {next_index} numbers.
        const QString name = trim_unicode(trim_unicode(lines.at(start)).mid(3));
        process(condition_holds(scope.find(ss(name))) ? if_lines : else_lines, scope);
        return i + 1;
    }

    // Renders the loop block opened at `start`; returns the index after it.
    int process_for(const QStringList& lines, int start, const Scope& scope)
    {
        QStringList body;
        int depth = 1;
        int i = start + 1;
        for (; i < lines.size(); ++i) {
            // The depth goes down just on an "@endfor", because the comparison stands before the
            // decrement. The closing line of an inner loop therefore falls through and is copied
            // into the body.
            const QString t = trim_unicode(lines.at(i));
            if (is_for_open(t))
                ++depth;
            else if (t == QLatin1String("@endfor") && --depth == 0)
                break;
            body << lines.at(i);
        }
        const auto m = for_header_re().match(trim_unicode(lines.at(start)));
        // A header that does not parse, or a name that is not a list, drops the whole block
        // without output; its lines are already consumed.
        if (m.hasMatch()) {
            const Json* list = scope.find(ss(m.captured(2)));
            if (list && list->is_array())
                run_loop(body, ss(m.captured(1)), *list, scope);
        }
        return i + 1;
    }

    // Renders the body once per element. An object's fields are copied in after the item name and
    // loop_index, so a field with one of those names replaces it for that pass. Elements that are
    // not objects are reachable through the item name alone.
    void run_loop(const QStringList& body, const std::string& item_name, const Json& list, const Scope& scope)
    {
        long long position = 0;
        for (const Json& element : list) {
            Json vars = Json::object();
            vars[item_name] = element;
            vars["loop_index"] = ++position;
            if (element.is_object()) {
                for (auto it = element.begin(); it != element.end(); ++it)
                    vars[it.key()] = it.value();
            }
            // The scope points at `vars`, so names added below are visible through it without
            // building it again.
            Scope pass{&vars, &scope};
            if (element.is_object()) {
                const auto first_set = [&](std::initializer_list<const char*> keys) -> Json {
                    for (const char* k : keys) {
                        const Json* v = json_find(element, k);
                        if (v && json_truthy(*v))
                            return *v;
                    }
                    return "";
                };
                // These fallbacks apply when no scope in the chain has the name, so a value from
                // the context or an enclosing loop stays in force. For {"name": "A"} with nothing
                // set outside, all three become "A".
                if (!pass.find("ref_name"))
                    vars["ref_name"] = first_set({"img_name", "name"});
                if (!pass.find("role_name"))
                    vars["role_name"] = first_set({"name"});
                if (!pass.find("prop_name"))
                    vars["prop_name"] = first_set({"name"});
            }
            process(body, pass);
        }
    }

    // Goes through the line once, and inserted values are not scanned again, so braces inside a
    // value stay as text. With the counter at 3 and name "A", "{next_index}. {name}{gone}" becomes
    // "3. A": an unknown name leaves nothing, and the next number is 4. next_index comes from the
    // counter and not from the scopes.
    QString substitute(const QString& line, const Scope& scope)
    {
        QString result;
        int last = 0;
        auto it = variable_re().globalMatch(line);
        while (it.hasNext()) {
            const auto m = it.next();
            result += line.midRef(last, m.capturedStart() - last);
            const QString name = m.captured(1);
            if (name == QLatin1String("next_index")) {
                result += QString::number(counter_++);
            } else if (const Json* v = scope.find(ss(name))) {
                result += substitution_text(*v);
            }
            last = m.capturedEnd();
        }
        result += line.midRef(last);
        return result;
    }

    long long counter_;
    QStringList out_;
};

}  // namespace

// Text before the first header is ignored. Lines are stored untrimmed, and the block syntax is
// left for rendering to interpret.
Sections parse_sections(const QString& text)
{
    QString body = text;
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);  // an editor's byte-order mark would hide the first header
    // "\r\n" must come first, or a Windows line end would count as two breaks and add empty lines.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    Sections sections;
    QString current;
    QStringList lines;
    bool in_section = false;
    // Runs at each new header and once after the loop, without which the last section would be
    // lost.
    const auto close = [&] {
        if (in_section)
            sections.insert(current, lines);  // a later section of the same name wins
    };
    for (const QString& line : body.split(breaks)) {
        const QString t = trim_unicode(line);
        // Stands before the header test and applies inside sections too, so a line whose first
        // visible character is "#" cannot reach the output.
        if (t.startsWith(QLatin1Char('#')))
            continue;
        const auto m = header_re().match(t);
        if (m.hasMatch()) {
            close();
            current = m.captured(1);
            lines.clear();
            in_section = true;
            continue;
        }
        if (in_section)
            lines << line;
    }
    close();
    return sections;
}

// A context that is not an object counts as empty: variables vanish, conditions fail and numbering
// starts at 1.
QStringList render_lines(const QStringList& lines, const Json& context)
{
    static const Json empty = Json::object();
    const Json& ctx = context.is_object() ? context : empty;
    Renderer r(counter_start(ctx));
    r.process(lines, Scope{&ctx, nullptr});
    return r.take();
}

// No value means the section does not exist, while an empty list means it rendered to nothing. The
// local shared pointer keeps the iterator valid if another thread reloads meanwhile.
std::optional<QStringList> get_template_lines(const QString& section_name, const Json& context)
{
    const auto sections = load_templates(false);
    auto it = sections->constFind(section_name);
    if (it == sections->constEnd())
        return std::nullopt;
    return render_lines(*it, context);
}

// The file is read with the mutex held, so threads arriving together wait for one read and share
// its result.
std::shared_ptr<const Sections> load_templates(bool force_reload)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.sections || force_reload)
        s.sections = std::make_shared<const Sections>(read_sections(chosen_path_locked(s)));
    return s.sections;
}

// The chosen path stays, so the next load reads the same file again.
void clear_cache()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sections.reset();
}

// Asking for the path also fixes the choice if nothing has been loaded yet. The answer is a copy
// made under the lock.
QString template_path()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return chosen_path_locked(s);
}

// Unlike clear_cache, this also forgets the path, so the next use looks in the current folder
// again.
void reset_for_tests()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sections.reset();
    s.path_chosen = false;
    s.path.clear();
}

}  // namespace cq::prompt_template
