// The viewer's model: value texts, typed edits, the viewer's text, the
// tokenizer, the mapping of a node tree onto the text and the splice of an
// edited value.
#include "workspace/json_tree_model.h"

#include "data/errors.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using cq::Json;
using cq::JsonNode;
using cq::JsonTextMap;

// The tree is built on a copy held by a shared pointer, so the tests can pass temporaries.
std::unique_ptr<JsonNode> tree_of(const Json& data)
{
    return cq::build_json_node_tree(std::make_shared<const Json>(data));
}

// The child of `node` named `key` ("[i]" for elements).
JsonNode* child(JsonNode* node, const QString& key)
{
    // Searches direct children and returns null when none matches. Most callers use the result
    // without checking it, so a wrong key in a test ends in a crash and not in a failed check.
    for (auto& c : node->children) {
        if (c->display_key() == key)
            return c.get();
    }
    return nullptr;
}

// The end is exclusive. An unmapped span gives a marker text that no JSON value equals, so a
// comparison fails with a readable message.
QString span(const QString& text, int start, int end)
{
    return start < 0 || end < start ? QStringLiteral("<unmapped>") : text.mid(start, end - start);
}

QString value_span(const QString& text, const JsonNode* node)
{
    return span(text, node->value_start_char, node->value_end_char);
}

TEST(JsonTreeModelTest, TreeCellsCopiesAndEditorsShowValuesByType)
{
    // One character over the limit of the cell. Each of them takes three bytes in UTF-8, so a
    // limit counted in bytes would cut far too early.
    const QString long_text(81, QChar(0x4e00));
    struct Case {
        // The cell is the short form in the tree and the copy is the full value. A long text is
        // cut in the cell but copied whole, null copies as an empty text, and a list or object
        // shows its number of entries but copies as indented JSON.
        Json value;
        QString cell;
        QString copy;
    } cases[] = {
        {Json(long_text.toStdString()), long_text.left(80) + QStringLiteral("..."), long_text},
        {Json(long_text.left(80).toStdString()), long_text.left(80), long_text.left(80)},
        {Json(7), QStringLiteral("7"), QStringLiteral("7")},
        {Json(7.0), QStringLiteral("7.0"), QStringLiteral("7.0")},
        {Json(2.5), QStringLiteral("2.5"), QStringLiteral("2.5")},
        {Json(true), QStringLiteral("True"), QStringLiteral("True")},
        {Json(nullptr), QStringLiteral("null"), QString()},
        {Json{{"a", 1}, {"b", "雨"}}, QStringLiteral("{ 2 项 }"), QStringLiteral("{\n  \"a\": 1,\n  \"b\": \"雨\"\n}")},
        {Json::array({1, 2, 3}), QStringLiteral("[ 3 项 ]"), QStringLiteral("[\n  1,\n  2,\n  3\n]")},
    };
    for (const Case& c : cases) {
        // Adds the value to the message of a failing check, since the line number is the same for
        // every row.
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(cq::node_cell_text(c.value), c.cell);
        EXPECT_EQ(cq::node_copy_text(c.value), c.copy);
    }
}

TEST(JsonTreeModelTest, AnEditedTextTakesTheTypeOfTheOldValue)
{
    // The old value decides how the text is read. For numbers the space around the text is
    // ignored, while a text value keeps its spaces and line breaks. A fraction is refused for a
    // whole number, not rounded, and inf, nan and 1e999 are refused because JSON has no way to
    // write such a value.
    struct Case {
        Json old_value;
        QString text;
        std::optional<Json> expected;
        QString warning;
    } cases[] = {
        {Json(3), QStringLiteral("3.5"), std::nullopt, QStringLiteral("无法将 '3.5' 转换为 int")},
        {Json(3), QStringLiteral(" 42 "), Json(42), {}},
        {Json(3), QStringLiteral("-7"), Json(-7), {}},
        {Json(2.5), QStringLiteral("7"), Json(7.0), {}},
        {Json(2.5), QStringLiteral("abc"), std::nullopt, QStringLiteral("无法将 'abc' 转换为 float")},
        {Json(2.5), QStringLiteral("inf"), std::nullopt, QStringLiteral("无法将 'inf' 转换为 float")},
        {Json(2.5), QStringLiteral("nan"), std::nullopt, QStringLiteral("无法将 'nan' 转换为 float")},
        {Json(2.5), QStringLiteral("1e999"), std::nullopt, QStringLiteral("无法将 '1e999' 转换为 float")},
        {Json(false), QStringLiteral("YES"), Json(true), {}},
        {Json(false), QStringLiteral("1"), Json(true), {}},
        {Json(true), QStringLiteral("No"), Json(false), {}},
        {Json(true), QStringLiteral("maybe"), std::nullopt, QStringLiteral("布尔值只能为 true 或 false")},
        {Json("旧"), QStringLiteral(" 新的\n两行 "), Json(" 新的\n两行 "), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old_value.dump() + " <- " + c.text.toStdString());
        const cq::TypedEdit edit = cq::typed_value_from_text(c.old_value, c.text);
        // Fatal, so that the dereference below has a value on both sides.
        ASSERT_EQ(edit.value.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*edit.value, *c.expected);
            // The comparison of values alone would pass for 7 against 7.0, so the type is checked
            // as well.
            EXPECT_EQ(edit.value->type(), c.expected->type());  // 7.0 stays a fraction, 42 whole
        }
        EXPECT_EQ(edit.warning, c.warning);
    }
}

TEST(JsonTreeModelTest, TheViewerTextRoundTripsAndRefusesNumbersBeyondADouble)
{
    // Holds a no-break space, both Unicode separators, a whole value stored as a fraction, and an
    // empty list: each could be altered on its way through the text.
    const Json data = {{"名字", "林\u00a0晚秋"}, {"break", "a\u2028b\u2029c"}, {"n", 1.0}, {"list", Json::array()}};
    const QString text = cq::viewer_json_text(data);
    // Line and paragraph separators are escaped: an editor would break the line there.
    EXPECT_FALSE(text.contains(QChar(0x2028)));
    EXPECT_FALSE(text.contains(QChar(0x2029)));
    // Written as 1, the number would come back as an integer after the next parse.
    EXPECT_TRUE(text.contains(QStringLiteral("\"n\": 1.0")));
    // The no-break space is not escaped, unlike the separators, so the user sees the text as it
    // is.
    EXPECT_TRUE(text.contains(QStringLiteral("林\u00a0晚秋")));
    EXPECT_EQ(cq::parse_viewer_text(text), data);

    // The exception is caught by hand because its message is checked too, to show that the range
    // is named as the cause.
    try {
        cq::parse_viewer_text(QStringLiteral("{\"duration\": 1e999}"));
        FAIL() << "a number past a double was accepted";
    } catch (const cq::JsonDecodeError& e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("数值超出可表示的范围"))) << e.text().toStdString();
    }
    // A comma is missing between the two members.
    EXPECT_THROW(cq::parse_viewer_text(QStringLiteral("{\"a\": 1 \"b\": 2}")), cq::JsonDecodeError);
}

TEST(JsonTreeModelTest, TheTokenizerSplitsPunctuationStringsAndLiterals)
{
    // Broken input on purpose, since the tokenizer has to work while the user is still typing. It
    // has an escaped quote inside a name, a misspelled literal and a string that is never closed.
    const QString text = QStringLiteral("{\"a\\\"b\": [tru3, -1.5e3],\n \"x\": \"open");
    QStringList seen;
    for (const cq::JsonToken& t : cq::tokenize_json(text))
        seen.append(QStringLiteral("%1:%2").arg(QChar(t.kind)).arg(text.mid(t.start, t.end - t.start)));
    EXPECT_EQ(seen, QStringList({"{:{", "s:\"a\\\"b\"", ":::", "[:[", "l:tru3", ",:,", "l:-1.5e3", "]:]", ",:,",
                                 "s:\"x\"", ":::", "s:\"open"}));
}

class JsonTextMapTest : public ::testing::Test {
protected:
    // Sets up tree, text and map from the same data, so every span starts out correct. It can be
    // called again within one test to start over.
    void load(const Json& data)
    {
        map_.clear();  // the map records nodes of the tree about to be freed
        root_ = tree_of(data);
        text_ = cq::viewer_json_text(data);
        map_.build(root_.get(), text_);
    }
    // Replaces the first occurrence of `from` in the text.
    void edit_text(const QString& from, const QString& to)
    {
        // Changes the text but not the map, as typing does. A test that wants new spans calls
        // build itself; without that it checks how outdated spans are handled.
        const int at = text_.indexOf(from);
        ASSERT_GE(at, 0) << from.toStdString();
        text_.replace(at, from.size(), to);
    }
    // Splices `value` into `node` as the viewer does.
    void splice(JsonNode* node, const Json& value)
    {
        // Must come before the text and the node change, because the preparation compares the text
        // with the value that the node still holds.
        const auto s = map_.prepare_splice(node, value, text_);
        ASSERT_TRUE(s.has_value()) << map_.splice_refusal(node, text_).toStdString();
        // The replacement covers the old span and can have a different length, so until
        // apply_splice runs the spans behind it are out of date.
        text_.replace(s->start, s->end - s->start, s->replacement);
        node->set_value(value);
        map_.apply_splice(node, *s);
    }

    std::unique_ptr<JsonNode> root_;
    QString text_;
    // Declared last and so destroyed first, before the nodes it has recorded.
    JsonTextMap map_;
};

TEST_F(JsonTextMapTest, EveryValueIsMappedOntoItsSpanChildrenBeforeTheirParent)
{
    load(Json{{"a", 1}, {"b", Json::array({true, "x"})}, {"c", Json{{"d", nullptr}}}});
    JsonNode* a = child(root_.get(), "a");
    JsonNode* b = child(root_.get(), "b");
    JsonNode* c = child(root_.get(), "c");
    EXPECT_EQ(value_span(text_, a), QStringLiteral("1"));
    // A member has two spans: the inner one covers its value, the outer one begins at its name.
    EXPECT_EQ(span(text_, a->start_char, a->end_char), QStringLiteral("\"a\": 1"));
    EXPECT_EQ(value_span(text_, child(b, "[1]")), QStringLiteral("\"x\""));
    // A list element has no name, so its two spans are the same.
    EXPECT_EQ(span(text_, child(b, "[1]")->start_char, child(b, "[1]")->end_char), QStringLiteral("\"x\""));
    EXPECT_EQ(value_span(text_, child(c, "d")), QStringLiteral("null"));
    EXPECT_EQ(value_span(text_, root_.get()), text_);

    QStringList order;
    // A parent is recorded once its value has ended, so children come first and the root is last.
    for (const JsonNode* n : map_.recorded())
        order.append(n->key_path().join(QLatin1Char('/')));
    EXPECT_EQ(order, QStringList({"root/a", "root/b/[0]", "root/b/[1]", "root/b", "root/c/d", "root/c", "root"}));
}

TEST_F(JsonTextMapTest, APositionFindsTheInnermostValueAndANameItsObject)
{
    load(Json{{"shots", Json::array({Json{{"id", "1-01"}, {"img", "a.jpg"}}})}});
    // The object inside the list, which holds both members searched for below.
    JsonNode* shot = child(child(root_.get(), "shots"), "[0]");
    EXPECT_EQ(map_.find_node_by_char(text_.indexOf(QStringLiteral("a.jpg"))), child(shot, "img"));
    // On a member's name: the object that holds the member.
    EXPECT_EQ(map_.find_node_by_char(text_.indexOf(QStringLiteral("\"img\"")) + 1), shot);
    // The opening brace belongs to the root, as no inner value has begun there.
    EXPECT_EQ(map_.find_node_by_char(0), root_.get());
    // Past every value: the node that starts last.
    EXPECT_EQ(map_.find_node_by_char(text_.size() + 5), child(shot, "img"));
}

TEST_F(JsonTextMapTest, AMemberIsMappedOnlyWhereTheTextNamesIt)
{
    load(Json{{"a", 1}, {"b", 2}, {"c", 3}});
    // A member inserted at the front: pairing by order would put "a" on the
    // new member and every later one on its neighbour.
    edit_text(QStringLiteral("\"a\": 1"), QStringLiteral("\"new\": 0,\n  \"a\": 1"));
    // By position the text now offers new, a, b where the tree has a, b, c, so no name agrees with
    // its place and all three stay unmapped.
    map_.build(root_.get(), text_);
    for (const char* key : {"a", "b", "c"}) {
        JsonNode* node = child(root_.get(), key);
        EXPECT_FALSE(node->value_mapped()) << key;
        // An unmapped node must also refuse a splice, or an edit in the tree could overwrite a
        // different member.
        EXPECT_FALSE(map_.splice_refusal(node, text_).isEmpty()) << key;
    }
    // A renamed member leaves only that member unmapped.
    load(Json{{"a", 1}, {"b", 2}, {"c", 3}});
    // The number and order of the members are unchanged, so the neighbours still agree by name and
    // keep their spans.
    edit_text(QStringLiteral("\"b\""), QStringLiteral("\"bb\""));
    map_.build(root_.get(), text_);
    EXPECT_EQ(value_span(text_, child(root_.get(), "a")), QStringLiteral("1"));
    EXPECT_FALSE(child(root_.get(), "b")->value_mapped());
    EXPECT_EQ(value_span(text_, child(root_.get(), "c")), QStringLiteral("3"));
}

TEST_F(JsonTextMapTest, ASpliceReplacesTheValueAndMovesTheSpansAfterIt)
{
    // The second shot lies behind everything edited in the first, so its span shows whether the
    // shifts add up.
    load(Json{{"shots", Json::array({Json{{"img_prompt", "短"}, {"dur", 3}}, Json{{"img_prompt", "二"}}})}});
    JsonNode* shots = child(root_.get(), "shots");
    JsonNode* first = child(shots, "[0]");
    JsonNode* prompt = child(first, "img_prompt");
    // The quotes in the new value are escaped in the text. With them it takes 12 characters where
    // the old one took 3, so the spans behind it move by 9.
    splice(prompt, Json("更长的\"提示词\""));
    EXPECT_EQ(value_span(text_, prompt), QStringLiteral("\"更长的\\\"提示词\\\"\""));
    EXPECT_EQ(value_span(text_, child(first, "dur")), QStringLiteral("3"));
    EXPECT_EQ(value_span(text_, child(child(shots, "[1]"), "img_prompt")), QStringLiteral("\"二\""));
    // The object around the value has to grow with it; with its old end, the span would be cut off
    // and fail to parse.
    EXPECT_EQ(cq::parse_viewer_text(value_span(text_, first)), (Json{{"img_prompt", "更长的\"提示词\""}, {"dur", 3}}));
    EXPECT_EQ(value_span(text_, root_.get()), text_);

    // A shorter value moves them back.
    splice(child(first, "dur"), Json(12345));
    splice(prompt, Json(""));
    EXPECT_EQ(value_span(text_, child(child(shots, "[1]"), "img_prompt")), QStringLiteral("\"二\""));
    // The text as a whole must still be valid JSON with the values of all three splices.
    EXPECT_EQ(cq::parse_viewer_text(text_),
              (Json{{"shots", Json::array({Json{{"img_prompt", ""}, {"dur", 12345}}, Json{{"img_prompt", "二"}}})}}));
}

TEST_F(JsonTextMapTest, ASpliceIsRefusedWhereTheTextNoLongerHoldsTheValue)
{
    load(Json{{"list", Json::array({"a.jpg", "b.jpg"})}, {"n", 1}});
    JsonNode* list = child(root_.get(), "list");
    // An element inserted at the front: the first element's span now holds another value.
    edit_text(QStringLiteral("\"a.jpg\""), QStringLiteral("\"new.jpg\",\n    \"a.jpg\""));
    map_.build(root_.get(), text_);
    // List elements have no name to check, so the first element is mapped onto the new entry.
    // Comparing the value is what reveals the difference.
    EXPECT_EQ(map_.splice_refusal(child(list, "[0]"), text_), QStringLiteral("左侧文本中该位置的值已被修改"));
    // The preparation gives nothing where a refusal text exists, so a caller can ask for the
    // reason afterwards.
    EXPECT_FALSE(map_.prepare_splice(child(list, "[0]"), Json("x"), text_).has_value());

    // Typing inside a value before the spans are computed again.
    load(Json{{"list", Json::array({"a.jpg", "b.jpg"})}, {"n", 1}});
    // The old span covers one character, which still reads 1. The refusal therefore depends on
    // seeing that the number goes on behind the end of the span.
    edit_text(QStringLiteral("\"n\": 1"), QStringLiteral("\"n\": 15"));
    EXPECT_EQ(map_.splice_refusal(child(root_.get(), "n"), text_), QStringLiteral("左侧文本中该位置的值已被修改"));

    // A member whose name in the text changed since the spans were computed.
    load(Json{{"list", Json::array({"a.jpg", "b.jpg"})}, {"n", 1}});
    // The new name is as long as the old one, so the value is still at its place and matches. The
    // name alone gives the change away.
    edit_text(QStringLiteral("\"n\""), QStringLiteral("\"m\""));
    EXPECT_EQ(map_.splice_refusal(child(root_.get(), "n"), text_), QStringLiteral("左侧文本中该位置的键名已不是“n”"));

    // A value the mapping never reached.
    load(Json{{"list", Json::array({"a.jpg"})}});
    // Clearing takes the spans away from the nodes, while the tree and the text stay as they were.
    map_.clear();
    EXPECT_EQ(map_.splice_refusal(child(child(root_.get(), "list"), "[0]"), text_),
              QStringLiteral("该值在左侧文本中没有对应的位置"));
}

}  // namespace
