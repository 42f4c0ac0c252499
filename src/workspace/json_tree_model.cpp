/*
 * Builds a node tree over a JSON document, turns its values into display text and typed input back
 * into values, and ties the nodes to character spans in the viewer's text. Nodes point into one
 * shared document and keep an edited scalar beside it. JsonTextMap walks the text's tokens and the
 * tree together and writes the spans into the nodes themselves, so a tree carries one mapping at a
 * time. For an edit in place, prepare_splice checks the span against the current text, and
 * apply_splice then moves the recorded spans to fit the replaced text without a new build.
 */
#include "workspace/json_tree_model.h"

#include "data/errors.h"
#include "data/json_text.h"

#include <cmath>

namespace cq {
namespace {

const QString LINE_SEPARATOR_ESCAPE = QStringLiteral("\\u2028");
const QString PARAGRAPH_SEPARATOR_ESCAPE = QStringLiteral("\\u2029");

// Both characters may stand unescaped in a JSON string, yet Unicode counts them as line breaks. In
// JSON output they can occur only inside strings, so replacing them throughout the text keeps the
// document's meaning: the escapes parse back to the same characters.
QString escape_line_breaking_characters(QString text)
{
    text.replace(QChar(0x2028), LINE_SEPARATOR_ESCAPE);
    text.replace(QChar(0x2029), PARAGRAPH_SEPARATOR_ESCAPE);
    return text;
}

// Creates the children without their source_ pointers, in the iteration order of `value`;
// build_json_node_tree fills the pointers in the same order, so the two loops must stay in step. A
// scalar gets no children.
void build_children(JsonNode* node, const Json& value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            auto child = std::make_unique<JsonNode>();
            child->key = QString::fromStdString(it.key());
            child->parent = node;
            node->children.push_back(std::move(child));
        }
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) {
            auto child = std::make_unique<JsonNode>();
            child->key = QStringLiteral("[%1]").arg(i);
            child->parent = node;
            child->index = static_cast<int>(i);
            node->children.push_back(std::move(child));
        }
    }
}

bool is_blank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

bool is_punctuation(QChar c)
{
    switch (c.unicode()) {
    case '{':
    case '}':
    case '[':
    case ']':
    case ':':
    case ',':
        return true;
    default:
        return false;
    }
}

// The end (exclusive) of a string starting with the quote at `start`: after
// the next unescaped quote, or the end of the text.
int string_end(const QString& text, int start)
{
    const int n = text.size();
    int i = start + 1;
    while (i < n) {
        const QChar c = text[i];
        // Skipping two characters keeps an escaped quote from ending the string: in "a\"b" the
        // quote at offset 3 is passed over and the result is 6. A backslash at the very end takes
        // i past n, which ends the loop and still returns n.
        if (c == QLatin1Char('\\')) {
            i += 2;
            continue;
        }
        if (c == QLatin1Char('"'))
            return i + 1;
        ++i;
    }
    return n;
}

// The text a quoted string in the viewer's text stands for, or nothing when
// it is not a complete JSON string.
std::optional<QString> decode_string(const QString& text, int start, int end)
{
    if (end - start < 2 || text[start] != QLatin1Char('"') || text[end - 1] != QLatin1Char('"'))
        return std::nullopt;
    const QStringRef inner = text.midRef(start + 1, end - start - 2);
    // Without a backslash the characters stand for themselves, so the parser is not needed. With
    // one, the parser also rejects a string whose last quote is itself escaped and which therefore
    // never closes.
    if (!inner.contains(QLatin1Char('\\')))
        return inner.toString();
    try {
        const Json v = parse_json_text(text.mid(start, end - start).toStdString());
        if (v.is_string())
            return QString::fromStdString(v.get<std::string>());
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The root has neither parent nor index, so it counts as neither a member nor an element; map_node
// treats it as a third case.
bool is_member(const JsonNode* node)
{
    return node->parent && !node->index;
}

}  // namespace

// --- nodes ---------------------------------------------------------------------------

void JsonNode::set_value(Json v)
{
    // A container's content lives in its child nodes, so a value set on one is ignored without
    // notice.
    if (!is_container())
        edited_ = std::move(v);
}

QString JsonNode::display_key() const
{
    return index ? QStringLiteral("[%1]").arg(*index) : key;
}

bool JsonNode::is_container() const
{
    return value().is_object() || value().is_array();
}

QStringList JsonNode::key_path() const
{
    QStringList path;
    for (const JsonNode* n = this; n; n = n->parent)
        path.prepend(n->display_key());
    return path;
}

// Only the root holds shared ownership; the other nodes have bare pointers into the document. They
// stay valid as long as the root lives and the document is not changed underneath them. `data`
// must not be null, as it is dereferenced at once.
std::unique_ptr<JsonNode> build_json_node_tree(std::shared_ptr<const Json> data, const QString& root_key)
{
    auto root = std::make_unique<JsonNode>();
    root->key = root_key;
    root->owner_ = std::move(data);
    root->source_ = root->owner_.get();
    // Depth first without recursion: a deeply nested document cannot exhaust the stack.
    std::vector<JsonNode*> pending{root.get()};
    while (!pending.empty()) {
        JsonNode* node = pending.back();
        pending.pop_back();
        const Json& value = *node->source_;
        build_children(node, value);
        if (value.is_object()) {
            size_t i = 0;
            for (auto it = value.begin(); it != value.end(); ++it, ++i)
                node->children[i]->source_ = &it.value();
        } else if (value.is_array()) {
            for (size_t i = 0; i < value.size(); ++i)
                node->children[i]->source_ = &value[i];
        }
        for (auto& child : node->children)
            pending.push_back(child.get());
    }
    return root;
}

// --- value texts -------------------------------------------------------------------------

QString node_value_text(const Json& v)
{
    if (v.is_object())
        return QStringLiteral("{ %1 项 }").arg(v.size());
    if (v.is_array())
        return QStringLiteral("[ %1 项 ]").arg(v.size());
    if (v.is_null())
        return QStringLiteral("null");
    return value_text(v);
}

QString node_cell_text(const Json& v)
{
    QString text = node_value_text(v);
    // A string of 80 is shown whole; one of 81 becomes its first 80 followed by three dots. Other
    // values are not cut.
    if (v.is_string() && cp_len(text) > 80)
        text = cp_slice(text, 0, 80) + QStringLiteral("...");
    return text;
}

QString node_copy_text(const Json& v)
{
    if (v.is_object() || v.is_array())
        return QString::fromStdString(dump_file_form(v, 2));
    // Null copies as an empty text, unlike its display as "null"; containers copy as indented JSON
    // instead of the item count shown for them.
    if (v.is_null())
        return QString();
    return node_value_text(v);
}

// The type of the old value decides how the text is read, so an edit cannot change a value's type.
// The result holds either a value or a message for the user. For null and containers the text is
// ignored and the old value comes back.
TypedEdit typed_value_from_text(const Json& old_value, const QString& text)
{
    const auto cannot_convert = [&text](const char* type) {
        // Passing both arguments in one arg() call substitutes them in a single pass, so a "%2"
        // typed by the user stays as typed.
        return TypedEdit{std::nullopt, QStringLiteral("无法将 '%1' 转换为 %2").arg(text, QLatin1String(type))};
    };
    if (old_value.is_boolean()) {
        const QString t = trim_unicode(text).toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes"))
            return {Json(true), {}};
        if (t == QLatin1String("false") || t == QLatin1String("0") || t == QLatin1String("no"))
            return {Json(false), {}};
        return {std::nullopt, QStringLiteral("布尔值只能为 true 或 false")};
    }
    if (old_value.is_number_integer()) {
        if (const auto n = parse_int_strict(text))
            return {Json(*n), {}};
        return cannot_convert("int");
    }
    if (old_value.is_number_float()) {
        const auto d = parse_float_strict(text);
        // JSON cannot express infinity or NaN, so a text that parses to one is refused like a text
        // that is no number.
        if (d && std::isfinite(*d))
            return {Json(*d), {}};
        return cannot_convert("float");
    }
    if (old_value.is_string())
        return {Json(text.toStdString()), {}};
    return {old_value, {}};
}

// --- the viewer's text ----------------------------------------------------------------------

QString viewer_json_text(const Json& v)
{
    return escape_line_breaking_characters(QString::fromStdString(dump_file_form(v, 2)));
}

QString viewer_value_text(const Json& v)
{
    return escape_line_breaking_characters(QString::fromStdString(dump_line_form(v)));
}

QString member_location(const QString& parent, const std::string& name)
{
    return parent + QLatin1Char('.') + QString::fromStdString(name);
}

QString element_location(const QString& parent, size_t position)
{
    return QStringLiteral("%1[%2]").arg(parent).arg(position);
}

// Only the range error is reworded; a syntax error leaves as the parser threw it.
Json parse_viewer_text(const QString& text)
{
    try {
        return parse_json_text(text.toStdString());
    } catch (const Json::out_of_range& e) {
        // A number past the range of a double: JSON has no infinity, and
        // writing it would turn it into null.
        std::string message = e.what();
        // The library's messages begin with a bracketed identifier, as in
        // "[json.exception.out_of_range.406] number overflow"; the text after "] " is what the
        // user sees. A message without that prefix is kept whole.
        const auto pos = message.find("] ");
        if (pos != std::string::npos)
            message = message.substr(pos + 2);
        throw JsonDecodeError(QStringLiteral("数值超出可表示的范围（%1）").arg(QString::fromStdString(message)));
    }
}

// --- tokens ----------------------------------------------------------------------------------

std::vector<JsonToken> tokenize_json(const QString& text)
{
    std::vector<JsonToken> tokens;
    const int n = text.size();
    int i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (is_blank(c)) {
            ++i;
        } else if (is_punctuation(c)) {
            tokens.push_back({static_cast<char>(c.unicode()), i, i + 1});
            ++i;
        } else if (c == QLatin1Char('"')) {
            const int end = string_end(text, i);
            tokens.push_back({JsonToken::STRING, i, end});
            i = end;
        } else {
            int end = i + 1;
            while (end < n && !is_blank(text[end]) && !is_punctuation(text[end]))
                ++end;
            tokens.push_back({JsonToken::LITERAL, i, end});
            i = end;
        }
    }
    return tokens;
}

// --- spans --------------------------------------------------------------------------------------

void JsonTextMap::clear()
{
    // The recorded nodes are written to here, so they must still exist: clear the map before
    // destroying the tree it was built on.
    for (JsonNode* node : recorded_)
        node->start_char = node->end_char = node->value_start_char = node->value_end_char = -1;
    recorded_.clear();
}

void JsonTextMap::build(JsonNode* root, const QString& text)
{
    // Nodes that the new text no longer matches are skipped by map_node, so without this they
    // would keep the spans of the previous text.
    clear();
    if (!root)
        return;
    const std::vector<JsonToken> tokens = tokenize_json(text);
    map_node(root, tokens, 0, static_cast<int>(tokens.size()), text);
}

// Maps `node` onto tokens [first, last).
void JsonTextMap::map_node(JsonNode* node, const std::vector<JsonToken>& tokens, int first, int last,
                           const QString& text)
{
    if (first >= last)
        return;
    int value_first = first;
    int node_start = -1;
    if (is_member(node)) {
        // A return before recording leaves this node and its whole subtree unmapped, while its
        // siblings are still tried.
        if (last - first < 2 || tokens[first].kind != JsonToken::STRING || tokens[first + 1].kind != ':')
            return;
        // Paired by order only, a member could take the place of another one
        // after the text was edited; only its own name maps it.
        if (decode_string(text, tokens[first].start, tokens[first].end) != node->key)
            return;
        node_start = tokens[first].start;
        value_first = first + 2;
    } else if (!node->parent) {
        // A document whose top value is a scalar is not mapped at all.
        if (tokens[first].kind != '{' && tokens[first].kind != '[')
            return;
    }
    if (value_first >= last)
        return;
    const JsonToken& open = tokens[value_first];
    const JsonToken& close = tokens[last - 1];
    if (node->is_container()) {
        const bool object = node->value().is_object();
        if (open.kind != (object ? '{' : '[') || close.kind != (object ? '}' : ']') || last - 1 <= value_first)
            return;
        node->value_start_char = open.start;
        node->value_end_char = close.end;
        node->start_char = node_start >= 0 ? node_start : open.start;
        node->end_char = close.end;
        // The pieces between the brackets, cut at the commas of this level.
        std::vector<std::pair<int, int>> pieces;
        // Commas inside nested brackets belong to deeper levels. In [1, [2, 3], 4] the comma
        // between 2 and 3 is met at depth 1 and skipped, which leaves three pieces: 1, [2, 3] and
        // 4.
        int depth = 0;
        int piece_first = value_first + 1;
        for (int i = value_first + 1; i < last - 1; ++i) {
            const char kind = tokens[i].kind;
            if (kind == '{' || kind == '[') {
                ++depth;
            } else if (kind == '}' || kind == ']') {
                --depth;
            } else if (kind == ',' && depth == 0) {
                // Nothing between two commas, or after a trailing one, makes no piece, so [1,,2]
                // gives two pieces and later elements pair one place earlier than the commas
                // suggest.
                if (i > piece_first)
                    pieces.emplace_back(piece_first, i);
                piece_first = i + 1;
            }
        }
        if (last - 1 > piece_first)
            pieces.emplace_back(piece_first, last - 1);
        // Pieces and children pair by position; whatever is left over on either side stays
        // unmapped. Elements have no name to check, so a shifted element is caught later, when
        // splice_refusal compares values.
        const size_t paired = std::min(pieces.size(), node->children.size());
        for (size_t i = 0; i < paired; ++i)
            map_node(node->children[i].get(), tokens, pieces[i].first, pieces[i].second, text);
    } else {
        // A scalar is normally one token, so open and close are the same. The text is not compared
        // with the node's value here; splice_refusal does that before anything is replaced.
        node->value_start_char = open.start;
        node->value_end_char = close.end;
        node->start_char = node_start >= 0 ? node_start : open.start;
        node->end_char = close.end;
    }
    // Recording after the recursion puts children ahead of their container in recorded_, an order
    // find_node_by_char depends on.
    recorded_.push_back(node);
}

JsonNode* JsonTextMap::find_node_by_char(int pos) const
{
    // Containers also span their children, so several spans can hold `pos`; as children come first
    // in recorded_, the first hit is the innermost value. Recording parents first would make the
    // root win.
    for (JsonNode* node : recorded_) {
        const int start = node->value_start_char >= 0 ? node->value_start_char : node->start_char;
        const int end = node->value_end_char >= 0 ? node->value_end_char : node->end_char;
        if (start <= pos && pos < end)
            return node;
    }
    // Reached when no value span holds the position, for instance after the root's closing
    // bracket. The node starting last at or before it is taken, or null when none does.
    JsonNode* best = nullptr;
    for (JsonNode* node : recorded_) {
        if (node->start_char <= pos && (!best || node->start_char > best->start_char))
            best = node;
    }
    return best;
}

// An empty result means the splice may go ahead; otherwise it is the message to show. The text may
// have been typed in since the spans were recorded, so name, boundaries and value are all read
// again from it.
QString JsonTextMap::splice_refusal(const JsonNode* node, const QString& text) const
{
    const QString unmapped = QStringLiteral("该值在左侧文本中没有对应的位置");
    if (!node || !node->value_mapped() || node->value_end_char <= node->value_start_char ||
        node->value_end_char > text.size())
        return unmapped;
    if (is_member(node)) {
        if (node->start_char < 0 || node->start_char >= text.size() || text[node->start_char] != QLatin1Char('"'))
            return unmapped;
        const int end = string_end(text, node->start_char);
        if (decode_string(text, node->start_char, end) != node->key)
            return QStringLiteral("左侧文本中该位置的键名已不是“%1”").arg(node->key);
    }
    // The span must hold a whole token: typing next to a number grows the
    // number past the span.
    const auto boundary = [&text](int position) {
        return position < 0 || position >= text.size() || is_blank(text[position]) || is_punctuation(text[position]);
    };
    // If 12 has grown to 123, the span still holds "12" and would pass the comparison below; the 3
    // right after it gives the change away. Both ends of the text count as boundaries.
    if (!boundary(node->value_start_char - 1) || !boundary(node->value_end_char))
        return QStringLiteral("左侧文本中该位置的值已被修改");
    try {
        const QString held = text.mid(node->value_start_char, node->value_end_char - node->value_start_char);
        // The comparison is with the value the node holds now, so prepare the splice before
        // storing the new value in the node.
        if (parse_json_text(held.toStdString()) == node->value())
            return QString();
    } catch (const std::exception&) {
    }
    return QStringLiteral("左侧文本中该位置的值已被修改");
}

std::optional<JsonTextMap::Splice> JsonTextMap::prepare_splice(const JsonNode* node, const Json& new_value,
                                                               const QString& text) const
{
    if (!splice_refusal(node, text).isEmpty())
        return std::nullopt;
    // The replacement is the one-line form, and the positions refer to `text` as passed in, so it
    // must be applied to that same text.
    return Splice{node->value_start_char, node->value_end_char, viewer_value_text(new_value)};
}

// Call this once the replacement is in the text. In {"a": 1, "b": 2}, turning 1 into 100 gives
// diff 2: the value's end goes from 7 to 9, the start of "b" from 9 to 11, and the root's end from
// 16 to 18.
void JsonTextMap::apply_splice(JsonNode* node, const Splice& splice)
{
    const int length = splice.replacement.size();
    const int diff = length - (splice.end - splice.start);
    node->value_end_char = splice.start + length;
    node->end_char = node->value_end_char;
    if (diff == 0)
        return;
    // The pivot is the old end of the value, since the other nodes' spans are still in old
    // positions.
    const int pivot = splice.end;
    const auto shift = [diff](int& position) {
        // Unmapped positions are -1 and must stay so.
        if (position >= 0)
            position += diff;
    };
    for (JsonNode* other : recorded_) {
        if (other == node)
            continue;
        if (other->start_char >= pivot) {
            shift(other->start_char);
            shift(other->end_char);
            shift(other->value_start_char);
            shift(other->value_end_char);
        } else if (other->end_char > pivot) {
            shift(other->end_char);
            if (other->value_end_char > pivot)
                shift(other->value_end_char);
        }
    }
}

}  // namespace cq
