// The JSON viewer's model, free of widgets:
//  - JsonNode, the tree of a document's values with the character span of
//    each value in the viewer's text;
//  - the text forms of a value (tree cell, inline editor, clipboard) and the
//    typed reading of an edited text (whole and fractional numbers kept
//    apart, booleans, texts; non-finite numbers refused);
//  - the viewer's JSON text (indent 2, non-ASCII as is) and its reading,
//    which refuses numbers that do not fit a double;
//  - the tokenizer, the mapping of a node tree onto the text, the search of
//    the node at a position and the splice of an edited value into the text.
// Positions are UTF-16 positions, the ones a Qt text document uses.
#pragma once

#include "data/json_values.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace cq {

// One value of the tree. Nodes read the value they were built from; an edit
// replaces a leaf's value in the node only, never in the data it came from.
class JsonNode {
public:
    QString key;  // member name, "[i]" for an element, the root's path
    JsonNode* parent = nullptr;
    std::optional<int> index;  // position in the parent array
    std::vector<std::unique_ptr<JsonNode>> children;
    int start_char = -1;  // the node's span (a member's starts at its name)
    int end_char = -1;
    int value_start_char = -1;  // the value alone
    int value_end_char = -1;

    const Json& value() const { return edited_ ? *edited_ : *source_; }
    // Leaves only: containers keep the values they were built from.
    void set_value(Json v);
    QString display_key() const;
    bool is_container() const;
    bool value_mapped() const { return value_start_char >= 0 && value_end_char >= 0; }
    // Names of the nodes from the root down ("root", "shots", "[2]" …).
    QStringList key_path() const;

private:
    friend std::unique_ptr<JsonNode> build_json_node_tree(std::shared_ptr<const Json>, const QString&);
    const Json* source_ = nullptr;
    std::optional<Json> edited_;
    std::shared_ptr<const Json> owner_;  // held by the root: the data every node reads
};

// The tree of `data` with the root named `root_key`; one child per member
// or element, built once.
std::unique_ptr<JsonNode> build_json_node_tree(std::shared_ptr<const Json> data,
                                               const QString& root_key = QStringLiteral("root"));

// --- value texts ------------------------------------------------------------------
// "{ n 项 }", "[ n 项 ]", a text as is, numbers in decimal (7.0 keeps its
// point), True / False, null.
QString node_value_text(const Json& v);
// The tree cell: as node_value_text with a text longer than 80 characters
// cut to 80 followed by "...".
QString node_cell_text(const Json& v);
// The clipboard: a container as JSON (indent 2), null as empty text, a leaf
// as node_value_text.
QString node_copy_text(const Json& v);

// The value an inline edit gives, typed like the old value, or the warning
// the user sees (title "类型错误").
struct TypedEdit {
    std::optional<Json> value;
    QString warning;
};
// Booleans: true/1/yes and false/0/no in any case; whole numbers stay whole
// and fractional ones fractional ("7" for a fraction gives 7.0); texts as
// typed. Infinity and NaN are refused.
TypedEdit typed_value_from_text(const Json& old_value, const QString& text);

// --- the viewer's text -------------------------------------------------------------
// The file form (indent 2). U+2028 and U+2029 are written escaped: a text
// editor would take them for line breaks.
QString viewer_json_text(const Json& v);
// One value on one line, escaped the same way (what a splice inserts).
QString viewer_value_text(const Json& v);
// Parses the viewer's text. Throws JsonDecodeError, also for a number too
// large for a double (there is no infinity in JSON).
Json parse_viewer_text(const QString& text);
// "root" + ".name" or "[i]" (the locations the path check reports too).
QString member_location(const QString& parent, const std::string& name);
QString element_location(const QString& parent, size_t position);

// --- tokens and spans -----------------------------------------------------------------
struct JsonToken {
    static constexpr char STRING = 's';
    static constexpr char LITERAL = 'l';
    char kind;  // one of { } [ ] : , or STRING or LITERAL
    int start;
    int end;  // exclusive
};
std::vector<JsonToken> tokenize_json(const QString& text);

// The spans of a node tree in one text, and the edits that keep them right.
class JsonTextMap {
public:
    // Forgets every span and maps `root` onto all tokens of `text`. A
    // member is mapped only where the text names it with its own key;
    // elements are paired by order.
    void build(JsonNode* root, const QString& text);
    void clear();
    // Mapped nodes, children before their parent, siblings in text order.
    const std::vector<JsonNode*>& recorded() const { return recorded_; }

    // The innermost value around `pos`; else the recorded node with the
    // largest start not after it; else nothing.
    JsonNode* find_node_by_char(int pos) const;

    struct Splice {
        int start = 0;  // the old value span
        int end = 0;
        QString replacement;  // the new value's text
    };
    // Empty when `node`'s value can be replaced in `text`, else why not: the
    // value is unmapped, the member's name there is not its key, or the text
    // there no longer holds the node's current value.
    QString splice_refusal(const JsonNode* node, const QString& text) const;
    // The replacement of `node`'s value span by `new_value`, or nothing when
    // refused. Call before the node takes the new value.
    std::optional<Splice> prepare_splice(const JsonNode* node, const Json& new_value, const QString& text) const;
    // After the text was changed by `splice`: the node's spans end after the
    // new text, later nodes move, enclosing containers grow or shrink.
    void apply_splice(JsonNode* node, const Splice& splice);

private:
    void map_node(JsonNode* node, const std::vector<JsonToken>& tokens, int first, int last, const QString& text);
    std::vector<JsonNode*> recorded_;
};

}  // namespace cq
