/*
 * Makes up lists of storyboard records (shots, characters, props, scenes, camera set-ups), edits
 * them in known ways and judges how well the workspace's pairing finds each edited record's old
 * one. make_edit draws a Setting and a list from a seed, wraps them in a Work whose Items carry
 * each record together with its Truth, and runs a Shape's steps over it; finish moves the result
 * into an Edit. pair_edit hands the old and new lists to rewritten_source, judge holds the answer
 * against the truths, and a Tally sums the Figures. One generator is passed by reference through a
 * whole edit, so the order of draws is part of what a seed means. The vocabulary tables serve
 * twice, to write texts and to recognise what a text says, so a changed word changes both.
 */
#include "support/pairing_truth.h"

#include "workspace/documents.h"
#include "workspace/record_pairing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace cq::pairing_truth {
namespace {

using Rng = std::mt19937;

// --- picks ---------------------------------------------------------------------------------------

// 0 .. n-1, the same on every standard library.
int below(Rng& rng, int n)
{
    // The 32-bit draw is scaled by n and the upper half kept: for n = 10 a draw of 0x80000000
    // gives 5. The standard fixes what mt19937 yields but not what its distributions make of it,
    // hence the arithmetic by hand. n must be positive; for 0 the result is 0, which is no index
    // into an empty table.
    return static_cast<int>((static_cast<std::uint64_t>(rng()) * static_cast<std::uint64_t>(n)) >> 32);
}

// Both ends can come up: between(rng, 2, 3) gives 2 or 3. `low` must not exceed `high`, or the
// count handed to below is no longer a valid one.
int between(Rng& rng, int low, int high)
{
    // The + 1 makes `high` reachable, as below stops one short of its count.
    return low + below(rng, high - low + 1);
}

// True in `percent` cases of a hundred. Each call takes one draw, even for 0 or 100, so where a
// caller writes `x && chance(...)`, x decides whether the generator moves on, and reordering such
// a condition changes what follows from the same seed.
bool chance(Rng& rng, int percent)
{
    // The draw runs from 0 to 99, so 0 percent is never true and 100 percent is true for each
    // draw.
    return below(rng, 100) < percent;
}

// Takes its table by reference to an array, so N comes from the table itself and adding a row
// needs no other change here. A row that stands several times in a table is drawn that much more
// often.
template <typename T, size_t N>
const T& pick(Rng& rng, const T (&table)[N])
{
    // The result refers into the table, so the table must outlive it; the ones used here are
    // static or at namespace scope.
    return table[static_cast<size_t>(below(rng, static_cast<int>(N)))];
}

// Seeds of a run spread over the whole range, so neighbouring edits share nothing.
std::uint32_t mix(std::uint32_t x)
{
    // Each of the five steps can be undone (a shift folded in by xor, a product with an odd factor
    // modulo 2^32), so two different inputs never give the same output. 0 stays 0; plan adds 1 to
    // its index before mixing, so edit 0 does not meet that case.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// --- the vocabulary ------------------------------------------------------------------------------
// A storyboard says the same few places, people, actions, framings and
// lights again and again; what tells two shots apart is which of them they
// combine.

struct Place {
    // Stands in prompts and, alone, in scene_name, where block_of compares it whole to find the
    // place again.
    const char* name;
    const char* in_out;
};
// Block::place is an index into this table. next_block draws until the place differs from the last
// one, so at least two rows are needed for it to end.
const Place PLACES[] = {{"客栈大堂", "内景"}, {"雪夜长街", "外景"}, {"渡口", "外景"},     {"柴房", "内景"},
                        {"二楼回廊", "内景"}, {"城门下", "外景"},   {"竹林小径", "外景"}, {"后院井边", "外景"},
                        {"柜台前", "内景"},   {"马厩", "外景"},     {"石桥上", "外景"},   {"酒肆角落", "内景"},
                        {"书房", "内景"},     {"江边码头", "外景"}};
// Setting::cast holds indexes into this table, and ONE_CHARACTER_OTHER is read with the same
// index, so a name added here needs its counterpart at the same position there. No name may hold
// another one, or people_of would find both in a text that says only the longer.
const char* const PEOPLE[] = {"张三", "李四", "王五", "赵六", "掌柜", "店小二", "老者", "少女", "书生", "捕快"};
// What one does, as a prompt shows it and as the screenplay tells it.
struct Action {
    // The wording in prompts, and the one actions_of, insert_modifier and the synonyms look for.
    const char* shown;
    // The wording in the quoted passage only, so a passage and its prompts tell the same action in
    // different words.
    const char* told;
};
// At least two rows are needed: the reverse shot in add_beat draws until its action differs from
// the first shot's.
const Action ACTIONS[] = {{"推门而入", "推开门走了进来"},       {"低头擦刀", "低着头一遍遍擦拭手中的刀"},
                          {"倚窗远望", "倚在窗边望向远处"},     {"举杯痛饮", "端起酒杯一饮而尽"},
                          {"拔刀相向", "猛地拔出刀来"},         {"俯身拾起书信", "弯腰捡起地上的书信"},
                          {"转身离去", "一言不发地转身走了"},   {"侧耳倾听", "屏住呼吸细听门外的动静"},
                          {"提灯快步走过", "提着灯笼匆匆走过"}, {"抚琴低吟", "拨动琴弦低声吟唱"},
                          {"掀帘而出", "掀开帘子走了出来"},     {"坐在桌边", "在桌边坐了下来"},
                          {"拱手行礼", "抱拳行了一礼"},         {"翻身上马", "翻身跃上马背"},
                          {"默默垂泪", "背过身去悄悄抹泪"},     {"点亮油灯", "摸出火折子点亮了油灯"}};
// add_beat shuffles the indexes 0 to 4 to give one action several distinct sizes, so that list of
// indexes must change along with the number of entries here.
const char* const FRAMINGS[] = {"远景", "全景", "中景", "近景", "特写"};
// What a shot may be re-framed to: 特写 now and then 大特写, which holds it.
const char* const REFRAMINGS[] = {"大特写", "远景", "全景", "中景", "近景", "特写"};
const char* const LIGHTS[] = {"烛光摇曳", "月色清冷", "晨雾弥漫", "夕阳斜照", "细雨蒙蒙", "天光大亮"};
// Video prompts many shots say.
const char* const CAMERA_MOVES[] = {"固定镜头", "镜头缓慢推进", "镜头缓慢拉远", "跟随镜头", "镜头横移"};
// Three of the seven entries are empty, so a passage begins with a phrase of time in four cases
// out of seven.
const char* const OPENERS[] = {"", "", "", "夜深了，", "片刻之后，", "这时，", "忽然，"};
const char* const DETAILS[] = {"寒风卷着雪灌进来", "屋内只点着一盏油灯", "远处传来更鼓声",   "雨水顺着屋檐滴落",
                               "炉火噼啪作响",     "窗外人声渐渐远去",   "桌上的茶早已凉了", "马蹄声由远及近"};
struct Line {
    const char* ch;
    const char* en;
};
const Line LINES[] = {{"站住！", "Stop!"},
                      {"是我。", "It's me."},
                      {"你来了。", "You came."},
                      {"快走！", "Go, now!"},
                      {"多谢。", "Thank you."},
                      {"我等你很久了。", "I have waited long for you."},
                      {"不必多言。", "Say no more."},
                      {"小心身后！", "Behind you!"},
                      {"天亮之前必须出城。", "We must leave the city before dawn."},
                      {"这封信是谁送来的？", "Who brought this letter?"}};
// 对白 stands twice, so half of the lines are of that type.
const char* const LINE_TYPES[] = {"对白", "对白", "独白", "旁白"};
const char* const EMOTIONS[] = {"calm", "angry", "sad", "surprised", "happy"};
const char* const ERAS[] = {"明朝", "宋朝", "唐朝"};
const char* const SEASONS[] = {"春", "夏", "秋", "冬"};
const char* const WEATHERS[] = {"晴", "雨", "雪", "阴"};
const char* const TIMES[] = {"清晨", "正午", "黄昏", "夜"};

// Twelve surnames with twelve given names make 144 different names. That bounds how many full
// characters one edit can hold, as unused_name gives up once it finds none free.
const char* const SURNAMES[] = {"林", "周", "沈", "陆", "苏", "顾", "萧", "白", "秦", "叶", "宋", "韩"};
const char* const GIVEN_NAMES[] = {"月", "星", "青", "远", "婉", "长风", "寒", "芷", "川", "知秋", "玉", "松"};
// Those a storyboard names by what they do, often with little else said of them.
const char* const ROLES[] = {"掌柜", "店小二", "更夫", "船夫", "马夫", "丫鬟", "衙役", "路人甲", "路人乙", "货郎"};
struct Identity {
    // The word identities_of recognises a character by; it goes into image_prompt right after the
    // age.
    const char* who;
    const char* past;
};
const Identity IDENTITIES[] = {{"守城士兵", "城门守卫"}, {"落第书生", "进京赶考落榜"}, {"江湖郎中", "游方行医"},
                               {"绣娘", "江南绣坊出身"}, {"镖师", "镖局走镖多年"},     {"捕头", "县衙当差"},
                               {"说书人", "茶馆说书"},   {"商贾", "经营绸缎庄"},       {"侠客", "浪迹江湖"},
                               {"道士", "山中修道"},     {"歌女", "醉仙楼卖唱"},       {"铁匠", "镇上打铁"}};
const char* const CLOTHES[] = {"身穿布甲", "青衫", "粗布短打", "锦衣华服", "一袭白衣",
                               "蓑衣斗笠", "红裙", "道袍",     "黑色劲装"};
const char* const FEATURES[] = {"面有刀疤", "长发束起",   "背负长剑", "手持折扇",
                                "眉目清秀", "满脸络腮胡", "腰悬玉佩", "左臂缠着绷带"};
const char* const AGES[] = {"十六岁", "十八岁", "二十岁", "二十五岁", "三十岁", "四十岁", "五十岁", "六十岁"};
const char* const PERSONALITIES[] = {"谨慎", "沉稳", "豪爽", "多疑", "温和", "倔强", "机敏"};
const char* const VOICES[] = {"低沉", "清朗", "沙哑", "温柔", "洪亮"};

struct PropKind {
    // Ends the prop's name behind any prefixes, so prop_kinds_of still finds the kind in a name
    // such as 旧红灯笼.
    const char* name;
    const char* usage;
    const char* design;
};
const PropKind PROP_KINDS[] = {
    {"灯笼", "照明", "竹骨纸面"},   {"油灯", "照明", "铜座陶盏"},   {"长刀", "防身", "刀鞘缠着黑布"},
    {"书信", "传信", "泛黄的信纸"}, {"酒壶", "饮酒", "白瓷壶身"},   {"玉佩", "信物", "羊脂白玉"},
    {"古琴", "弹奏", "七弦桐木"},   {"马鞭", "赶马", "牛皮编成"},   {"铜镜", "梳妆", "背面铸有花纹"},
    {"折扇", "遮阳", "湘妃竹扇骨"}, {"包袱", "装行李", "青布包裹"}, {"令牌", "通行", "乌木镶金"},
    {"药瓶", "装药", "细颈瓷瓶"},   {"斗笠", "遮雨", "竹篾编织"},   {"算盘", "记账", "黄花梨框"},
    {"香炉", "焚香", "三足青铜"}};
// Props of one kind told apart by a word before the name (灯笼, 红灯笼).
const char* const PROP_PREFIXES[] = {"", "红", "旧", "小", "破", "金"};
const char* const COLORS[] = {"红色", "黑色", "青色", "黄色", "白色", "古铜色"};
const char* const PROP_DETAILS[] = {"上书福字", "刻有云纹", "边角磨损", "系着红绳", "沾有血迹", "做工精细"};

// The twenty names, bare or behind one of the five prefixes, give 120 different scene names, which
// bounds the length of a list of scenes.
const char* const SCENE_NAMES[] = {"城门", "茶馆",   "客栈大堂", "柴房",     "渡口",     "县衙大堂", "破庙",
                                   "山道", "绣坊",   "江边码头", "药铺",     "花园凉亭", "地牢",     "书房",
                                   "集市", "城隍庙", "后院",     "酒楼雅间", "竹林",     "石桥"};
// What a renamed scene is called when it keeps most of its name (城门, 北城门).
const char* const SCENE_NAME_PREFIXES[] = {"北", "南", "东", "西", "旧"};
const char* const STYLES[] = {"写实", "水墨", "工笔"};
const char* const PALETTES[] = {"冷蓝", "暖黄", "灰绿", "朱红"};
const char* const SCENE_TIMES[] = {"夜晚", "清晨", "黄昏", "雨中", "雪后"};
const char* const SCENE_FEATURES[] = {"青石板路面", "灯笼高挂", "人群熙攘", "残垣断壁",
                                      "雾气缭绕",   "陈设简朴", "雕梁画栋", "杂草丛生"};
const char* const ANGLES[] = {"平视", "俯拍", "仰拍", "侧拍", "过肩"};
const char* const SPOTS[] = {"正前方", "门口", "角落", "窗边", "高处", "桥头", "柜台后方", "台阶下"};
const char* const DIRECTIONS[] = {"朝北", "朝南", "朝东", "朝西", "朝门口", "朝窗外"};
const char* const SUBJECTS[] = {"全貌",     "门环特写", "守卫倚墙打盹", "人群往来", "桌椅陈设",
                                "灯笼高挂", "石阶",     "屋檐滴水",     "酒旗招展", "烛台"};

// What a light reword inserts: before an action, before what is shown.
const char* const ADVERBS[] = {"缓缓", "默默", "轻轻", "静静", "慢慢"};
const char* const ADJECTIVES[] = {"昏暗的", "幽静的", "冷清的", "古旧的"};
// What a heavy polish wraps the kept clauses in.
const char* const OPENINGS[] = {"画面中，", "只见", "整体看来，", "细看之下，"};
// None of these says a framing, a person, a place or an action of the tables, so a prompt polished
// with them still yields the same words to the functions that read it back.
const char* const MOODS[] = {"氛围凝重", "色调偏冷", "光影层次分明", "细节丰富", "质感真实", "背景略带虚化"};
// What an edit appends to every prompt.
const char* const PHRASES[] = {"路灯昏黄", "细雨绵绵", "电影质感", "暖色调"};
// What an LLM words otherwise: actions, places, lights, camera moves and
// what resources look like.
struct Synonym {
    // The word as the generator writes it. Once it is replaced, actions_of and its like no longer
    // find it in that text.
    const char* word;
    const char* other;
};
// Searched in this order: when none of a text's words happens to be drawn, reword_most replaces
// the one that stands first here, not the one that comes first in the text.
const Synonym SYNONYMS[] = {
    {"推门而入", "推开房门走进"},
    {"低头擦刀", "垂首拭刀"},
    {"倚窗远望", "靠着窗户眺望"},
    {"举杯痛饮", "端杯畅饮"},
    {"拔刀相向", "抽刀对峙"},
    {"俯身拾起书信", "弯腰捡起信件"},
    {"转身离去", "回身走开"},
    {"侧耳倾听", "凝神细听"},
    {"提灯快步走过", "提着灯笼匆匆经过"},
    {"抚琴低吟", "弹琴轻唱"},
    {"掀帘而出", "撩开门帘走出"},
    {"坐在桌边", "坐于桌旁"},
    {"拱手行礼", "抱拳施礼"},
    {"翻身上马", "跃上马背"},
    {"默默垂泪", "悄悄流泪"},
    {"点亮油灯", "点燃油灯"},
    {"客栈大堂", "客栈大厅"},
    {"雪夜长街", "落雪的长街"},
    {"渡口", "渡船码头"},
    {"柴房", "堆柴的小屋"},
    {"二楼回廊", "楼上走廊"},
    {"城门下", "城门底下"},
    {"竹林小径", "竹林小路"},
    {"后院井边", "后院水井旁"},
    {"柜台前", "柜台跟前"},
    {"马厩", "马棚"},
    {"石桥上", "石桥之上"},
    {"酒肆角落", "酒馆一角"},
    {"书房", "书斋"},
    {"江边码头", "江畔渡头"},
    {"烛光摇曳", "烛火晃动"},
    {"月色清冷", "月光清寒"},
    {"晨雾弥漫", "晨雾缭绕"},
    {"夕阳斜照", "斜阳映照"},
    {"细雨蒙蒙", "小雨绵绵"},
    {"天光大亮", "天色大亮"},
    {"固定镜头", "机位固定"},
    {"镜头缓慢推进", "镜头慢慢推近"},
    {"镜头缓慢拉远", "镜头慢慢拉开"},
    {"跟随镜头", "跟拍"},
    {"镜头横移", "横向移镜"},
    {"全貌", "整体样貌"},
    {"身穿布甲", "穿着布甲"},
    {"锦衣华服", "华贵锦衣"},
    {"粗布短打", "粗布短衣"},
    {"一袭白衣", "一身白衣"},
    {"面有刀疤", "脸上带疤"},
    {"长发束起", "束着长发"},
    {"背负长剑", "背着长剑"},
    {"手持折扇", "手拿折扇"},
    {"满脸络腮胡", "一脸络腮胡子"},
    {"青石板路面", "青石铺地"},
    {"灯笼高挂", "高挂灯笼"},
    {"人群熙攘", "人来人往"},
    {"残垣断壁", "断壁残垣"},
    {"雾气缭绕", "雾气弥漫"},
    {"陈设简朴", "摆设朴素"},
    {"雕梁画栋", "画栋雕梁"},
    {"杂草丛生", "野草丛生"},
    {"上书福字", "写着福字"},
    {"刻有云纹", "雕着云纹"},
    {"边角磨损", "边角磨坏"},
    {"系着红绳", "拴着红绳"},
    {"做工精细", "做工考究"},
    {"守卫倚墙打盹", "守卫靠墙瞌睡"},
    {"人群往来", "行人往来"},
    {"桌椅陈设", "桌椅摆设"},
    {"屋檐滴水", "檐下滴水"},
    {"酒旗招展", "酒旗飘扬"},
};
// Another name for a person, one character changed (by PEOPLE), and names
// no storyboard says.
const char* const ONE_CHARACTER_OTHER[] = {"张叁",   "李肆", "王伍", "赵陆", "掌桂",
                                           "店小贰", "老翁", "少娘", "书童", "捕头"};
const char* const OTHER_NAMES[] = {"林晚", "王二", "陈默", "苏青", "周远", "沈星", "顾川", "韩梅"};

// --- text ----------------------------------------------------------------------------------------

const std::string COMMA = "，";

// The empty word counts as not said; std::string::find alone would find it at position 0, and a
// scene without a name would then match any other. Searching bytes is enough for UTF-8, since a
// whole character cannot match from the middle of another.
bool has(const std::string& text, const std::string& word)
{
    return !word.empty() && text.find(word) != std::string::npos;
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so "，", three bytes
// long, counts as one. Lengths compared with each other must both be measured this way.
int code_points(const std::string& text)
{
    return static_cast<int>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cuts at the full-width comma alone; a sentence whose comma became 、 or 。 in a reword counts as
// one clause there. An empty text gives one empty clause, so the result is never empty.
std::vector<std::string> clauses_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at = text.find(COMMA); at != std::string::npos; at = text.find(COMMA, from)) {
        out.push_back(text.substr(from, at - from));
        // Steps over the whole three-byte comma, so the next clause starts on a character.
        from = at + COMMA.size();
    }
    // What follows the last comma, or the whole text when it has none.
    out.push_back(text.substr(from));
    return out;
}

// Empty parts are dropped together with their separator: {"近景", "", "柴房"} gives "近景，柴房".
// shot_prompt relies on it to leave out the light, and cutting and rejoining a text loses any
// empty clauses.
std::string joined(const std::vector<std::string>& parts, const std::string& by)
{
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        if (!out.empty())
            out += by;
        out += part;
    }
    return out;
}

// An absent key and a value that is no string both read as "", so callers can ask for a field that
// only some kinds or some records have.
std::string text_of(const Json& record, const char* key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The indexes of the words of a table that the text says.
template <typename T, size_t N, typename Word>
std::set<int> said_words(const std::string& text, const T (&table)[N], Word word)
{
    std::set<int> out;
    for (size_t i = 0; i < N; ++i) {
        if (has(text, word(table[i])))
            out.insert(static_cast<int>(i));
    }
    return out;
}

// For tables of plain strings, where the entry itself is the word.
template <size_t N>
std::set<int> said_words(const std::string& text, const char* const (&table)[N])
{
    return said_words(text, table, [](const char* w) { return std::string(w); });
}

// An empty set is disjoint from any other, so a record in which no known word is found counts as
// sharing nothing. Callers for which that would be wrong test for emptiness first, as variant_of
// does with actions.
bool disjoint(const std::set<int>& a, const std::set<int>& b)
{
    return std::none_of(a.begin(), a.end(), [&b](int x) { return b.count(x) > 0; });
}

// --- what a list shares --------------------------------------------------------------------------

struct Setting {
    // number_at writes numbers by this kind, so numbering the set-ups inside a scene takes a copy
    // of the setting with another kind.
    Kind kind = Kind::Shots;
    int episode = 1;         // shots: the first half of their numbers
    std::string period;      // shots: Period_style; scenes: era
    std::vector<int> cast;   // shots: who the story is about (indexes of PEOPLE)
    bool passages = true;    // shots: the storyboard quotes its passages
    bool one_place = false;  // shots: the whole storyboard is set in one place
    std::string style;       // scenes: design_style
    int scene_number = 1;    // set-ups: their scene's place in its list (S2-A)
    std::string scene_name;  // set-ups
    // Raised by media_path, which is why the functions that may add files take the setting by
    // non-const reference.
    int serial = 0;          // media files written so far
};

// What the generator and the judge need to know of each kind of list.
struct KindTraits {
    const char* name;                  // in tables and failures
    const char* code;                  // as C++, in the call that makes an edit again
    const char* number_key;            // the number a list gives its records by place, if any
    const char* name_key;              // the name a resource is known by, if any
    std::vector<const char*> prompts;  // what an edit rewords, the main prompt first
    std::vector<const char*> shown;    // what a failure shows of a record
};

// The kind's value is the row's index, so the rows must stand in the order of the enumerators of
// Kind. The table is static and the reference stays valid for the whole run.
const KindTraits& traits(Kind kind)
{
    static const KindTraits table[] = {
        {"shots",
         "Kind::Shots",
         "storyboard",
         nullptr,
         {"img_prompt", "video_prompt"},
         {"storyboard", "org_story_part", "img_prompt", "video_prompt", "ve_speech_list", "scene_name"}},
        {"characters",
         "Kind::Characters",
         nullptr,
         "name",
         {"image_prompt"},
         {"name", "image_prompt", "background", "personality"}},
        {"props", "Kind::Props", nullptr, "prop_name", {"prompt"}, {"prop_name", "design", "prompt"}},
        {"scenes",
         "Kind::Scenes",
         nullptr,
         "scene_name",
         {"whole_view_prompt"},
         {"scene_name", "color_palette", "whole_view_prompt", "camera_setups"}},
        {"set-ups",
         "Kind::SetUps",
         "shot_id",
         nullptr,
         {"prompt"},
         {"shot_id", "shot_type", "camera_angle", "camera_position", "prompt"}},
    };
    return table[static_cast<size_t>(kind)];
}

// The number of the record at `place` (from 0) of a list numbered in order.
std::string number_at(const Setting& s, int place)
{
    char text[32];
    if (s.kind == Kind::SetUps) {
        // Letters without a zero digit, as spreadsheets name columns: place 0 gives A, 25 gives Z,
        // 26 gives AA. For 26, n starts at 27, yields A, becomes 1 and yields A once more.
        std::string letters;
        for (int n = place + 1; n > 0; n = (n - 1) / 26)
            letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
        std::snprintf(text, sizeof text, "S%d-", s.scene_number);
        return text + letters;
    }
    // Episode 2, place 4 gives "2-05"; from the hundredth shot on the number simply grows a digit.
    std::snprintf(text, sizeof text, "%d-%02d", s.episode, place + 1);
    return text;
}

std::string media_path(Setting& s, const char* folder, const char* suffix)
{
    // One serial runs through all folders, so images/0001.png may be followed by videos/0002.mp4
    // and no two paths made in one edit are equal. Copying a record copies its path; steps that
    // make a new shot from an old one erase it.
    char text[64];
    std::snprintf(text, sizeof text, "%s/%04d%s", folder, ++s.serial, suffix);
    return text;
}

// --- shots ---------------------------------------------------------------------------------------

// A stretch of the story in one place and light.
struct Block {
    // An index into PLACES.
    int place = 0;
    std::string season, weather, time, light;
};

Block next_block(Rng& rng, const Block& last, bool first, bool one_place = false)
{
    // Starts from the last block, so season and weather carry over unless they are drawn anew (20
    // and 30 percent). For the first block everything is drawn, which leaves no field empty.
    Block b = last;
    // In a one-place storyboard only the first block draws a place; the later ones keep it and
    // change the time and the light.
    if (!(one_place && !first)) {
        do {
            b.place = below(rng, static_cast<int>(std::size(PLACES)));
        } while (!first && b.place == last.place);
    }
    if (first || chance(rng, 20))
        b.season = pick(rng, SEASONS);
    if (first || chance(rng, 30))
        b.weather = pick(rng, WEATHERS);
    b.time = pick(rng, TIMES);
    b.light = pick(rng, LIGHTS);
    return b;
}

// The block a record sits in, read back from its scene fields.
Block block_of(Rng& rng, const Json& shot)
{
    // A complete random block first: whatever the record does not say, as a blank shot may say
    // nothing, keeps its drawn value. The light is not among the scene fields, so it is a new one
    // each time.
    Block b = next_block(rng, Block{}, true);
    const std::string scene = text_of(shot, "scene_name");
    for (size_t i = 0; i < std::size(PLACES); ++i) {
        if (scene == PLACES[i].name)
            b.place = static_cast<int>(i);
    }
    // Pairs each key with the Block member it fills, so the same test for an empty text serves all
    // three.
    for (const auto& [key, field] : {std::pair{"season", &Block::season}, std::pair{"weather", &Block::weather},
                                     std::pair{"time_period", &Block::time}}) {
        if (!text_of(shot, key).empty())
            b.*field = text_of(shot, key);
    }
    return b;
}

std::vector<int> pick_people(Rng& rng, const Setting& s, const std::vector<int>& avoided = {})
{
    // The cast without the people to avoid, so that a reverse shot shows others than the shot it
    // answers. The cast must not be empty.
    std::vector<int> pool;
    for (const int p : s.cast) {
        if (std::find(avoided.begin(), avoided.end(), p) == avoided.end())
            pool.push_back(p);
    }
    // When everyone is to be avoided, as with a cast of two who are both in the shot, the whole
    // cast is open again.
    if (pool.empty())
        pool = s.cast;
    std::vector<int> people{pool[static_cast<size_t>(below(rng, static_cast<int>(pool.size())))]};
    // The second person is drawn until it differs from the first. The test for more than one
    // person, and a cast without repeats, are what let that loop end.
    if (pool.size() > 1 && chance(rng, 40)) {
        int other = people[0];
        while (other == people[0])
            other = pool[static_cast<size_t>(below(rng, static_cast<int>(pool.size())))];
        people.push_back(other);
    }
    return people;
}

std::string people_phrase(const std::vector<int>& people)
{
    // "张三和李四" for two, "" for none. The 和 is also what change_function_word may later turn into 与.
    std::string out;
    for (const int p : people)
        out += (out.empty() ? "" : "和") + std::string(PEOPLE[p]);
    return out;
}

Json role_list(Rng& rng, const std::vector<int>& people)
{
    Json roles = Json::array();
    for (const int p : people) {
        const std::string name = PEOPLE[p];
        // Three in five have a picture. content_of reads only the names of a role list, so this
        // draw never makes two shots differ for the judge.
        roles.push_back({{"role_name", name}, {"img_path", chance(rng, 60) ? "角色/" + name + ".png" : ""}});
    }
    return roles;
}

Json lines_for(Rng& rng, const std::vector<int>& people)
{
    Json lines = Json::array();
    // Of the shots with people, 65 percent have no line, about 26 percent one and about 9 percent
    // two. Without people there is no line and no draw.
    const int count = people.empty() ? 0 : chance(rng, 35) ? (chance(rng, 25) ? 2 : 1) : 0;
    for (int i = 0; i < count; ++i) {
        const Line& line = pick(rng, LINES);
        // Speakers take turns by i modulo the number of people, so with one person both lines are
        // theirs.
        lines.push_back({{"speaker", PEOPLE[people[static_cast<size_t>(i) % people.size()]]},
                         {"ch_speech", line.ch},
                         {"en_speech", line.en},
                         {"type", pick(rng, LINE_TYPES)},
                         {"emotion", pick(rng, EMOTIONS)}});
    }
    return lines;
}

std::string passage_for(Rng& rng, const std::vector<int>& people, int action, const Json& lines)
{
    std::string text =
        pick(rng, OPENERS) + people_phrase(people) + ACTIONS[action].told + COMMA + pick(rng, DETAILS) + "。";
    // The first line is quoted in three of five passages whose shot has lines; a second line is
    // never quoted.
    if (!lines.empty() && chance(rng, 60))
        text += lines[0]["speaker"].get<std::string>() + "道：“" + lines[0]["ch_speech"].get<std::string>() + "”";
    return text;
}

// How a beat's prompts are laid out: all of its shots alike.
enum class Layout { Full, PlaceFirst, NoLight };

std::string shot_prompt(Layout layout, const Block& b, const char* framing, const std::string& doing, bool reverse)
{
    // For 近景 in 柴房 the full layout gives "近景，柴房，张三低头擦刀，烛光摇曳". The commas matter beyond the look:
    // splitting, polishing and heavy rewording all cut a prompt there.
    const std::string place = PLACES[b.place].name;
    std::vector<std::string> clauses;
    if (layout == Layout::PlaceFirst)
        clauses = {place, framing, doing, b.light};
    else
        clauses = {framing, place, doing, layout == Layout::NoLight ? "" : b.light};
    // 反打 stands before everything else, so a reverse shot has one clause more than a plain one.
    if (reverse)
        clauses.insert(clauses.begin(), "反打");
    return joined(clauses, COMMA);
}

std::string video_prompt_for(Rng& rng, const std::string& doing)
{
    // More than half of the video prompts are one of five camera moves and so shared by many
    // shots: they say little about which shot it is. Without an action a camera move is all there
    // is.
    if (doing.empty() || chance(rng, 55))
        return pick(rng, CAMERA_MOVES);
    return chance(rng, 30) ? doing + COMMA + pick(rng, CAMERA_MOVES) : doing;
}

void add_scene_fields(Json& shot, const Setting& s, const Block& b)
{
    // block_of reads these fields back, so the names must be written exactly as PLACES has them.
    // The light is left out, as only the prompt says it.
    shot["scene_name"] = PLACES[b.place].name;
    shot["in_out"] = PLACES[b.place].in_out;
    shot["Period_style"] = s.period;
    shot["season"] = b.season;
    shot["weather"] = b.weather;
    shot["time_period"] = b.time;
}

void add_media(Rng& rng, Setting& s, Json& shot)
{
    // Where no file is drawn the key is absent and not empty. Keys ending in "path" are no part of
    // what a record says to content_of, so that makes no difference to likeness.
    if (chance(rng, 40))
        shot["img_file_path"] = media_path(s, "images", ".png");
    if (chance(rng, 20))
        shot["video_file_path"] = media_path(s, "videos", ".mp4");
}

// A shot as a storyboard holds it, its number left for the list to give.
Json shot_record(Rng& rng, Setting& s, const Block& b, const std::string& passage, const std::string& img_prompt,
                 const std::vector<int>& people, const std::string& doing, const Json& lines)
{
    // The key exists from the start with an empty value; number_list, give_kept_number or
    // number_by_place fills it later.
    Json shot = {{"storyboard", ""}};
    // A storyboard without passages has no such key at all, and content_of would tell an absent
    // key from an empty one.
    if (!passage.empty())
        shot["org_story_part"] = passage;
    shot["img_prompt"] = img_prompt;
    shot["video_prompt"] = video_prompt_for(rng, doing);
    shot["img_role_list"] = role_list(rng, people);
    // Half of the shots leave this list empty. content_of joins the names of both role lists, so
    // such a shot still says who is in it.
    shot["video_role_list"] = chance(rng, 50) ? role_list(rng, people) : Json::array();
    shot["ve_speech_list"] = lines;
    // The first line's text in half of the shots that have lines; the others, and those without
    // lines, have the passage in one case of five if there is one.
    if (!lines.empty() && chance(rng, 50))
        shot["speech"] = lines[0]["ch_speech"];
    else if (!passage.empty() && chance(rng, 20))
        shot["speech"] = passage;
    add_scene_fields(shot, s, b);
    return shot;
}

Json blank_shot(Rng& rng, const Setting& s, const Block& b)
{
    // All its texts are empty, and half of the blank shots lack scene fields too. Two such shots
    // say the same, and the judge then accepts either of them as the source.
    Json shot = {{"storyboard", ""},
                 {"img_prompt", ""},
                 {"video_prompt", ""},
                 {"img_role_list", Json::array()},
                 {"video_role_list", Json::array()},
                 {"ve_speech_list", Json::array()}};
    if (chance(rng, 50))
        add_scene_fields(shot, s, b);
    return shot;
}

// One beat of the story: most often a shot, sometimes several shots of one
// passage (shot-size variants of one action, a shot and its reverse shot),
// two twins or a blank shot.
void add_beat(Rng& rng, Setting& s, const Block& b, bool opening, Json& shots)
{
    // Half of the blocks open on a view of the place alone: no people, no action, no lines. What
    // tells such a shot is its place, its light and perhaps its passage.
    if (opening && chance(rng, 50)) {
        std::string passage;
        if (s.passages && chance(rng, 70))
            passage = std::string(PLACES[b.place].name) + COMMA + pick(rng, DETAILS) + "。";
        const std::string prompt = std::string("远景，") + PLACES[b.place].name + "全貌，" + b.light;
        Json shot = shot_record(rng, s, b, passage, prompt, {}, "", Json::array());
        add_media(rng, s, shot);
        shots.push_back(std::move(shot));
        return;
    }
    // The remaining beats out of a hundred: 4 blank, 4 twins, 14 one action in several sizes, 10 a
    // shot with its reverse, 68 a single shot.
    const int roll = below(rng, 100);
    if (roll < 4) {
        shots.push_back(blank_shot(rng, s, b));
        return;
    }
    const std::vector<int> people = pick_people(rng, s);
    const int action = below(rng, static_cast<int>(std::size(ACTIONS)));
    const std::string doing = people_phrase(people) + ACTIONS[action].shown;
    const Json lines = lines_for(rng, people);
    // Drawn once for the beat, so all its shots quote the same passage and the passage alone
    // cannot tell them apart.
    const std::string passage = s.passages && chance(rng, 88) ? passage_for(rng, people, action, lines) : "";
    // Drawn once as well: 70 percent in full, 15 with the place first and 15 without the light.
    const Layout layout = chance(rng, 70) ? Layout::Full : chance(rng, 50) ? Layout::PlaceFirst : Layout::NoLight;
    // Holds what the shots of a beat share (block, passage, layout) and takes what differs. The
    // video prompt is drawn inside shot_record, so two calls with the same arguments may still
    // differ in it.
    const auto shot = [&](const char* framing, bool reverse, const std::vector<int>& who, const std::string& what,
                          const Json& said) {
        Json out = shot_record(rng, s, b, passage, shot_prompt(layout, b, framing, what, reverse), who, what, said);
        add_media(rng, s, out);
        return out;
    };
    if (roll < 8) {
        // Twins: the same shot twice, only the numbers (and files) differ.
        Json one = shot(pick(rng, FRAMINGS), false, people, doing, lines);
        // A copy and not a second call, which could draw another video prompt. Only the files are
        // erased and drawn again.
        Json two = one;
        two.erase("img_file_path");
        two.erase("video_file_path");
        add_media(rng, s, two);
        shots.push_back(std::move(one));
        shots.push_back(std::move(two));
    } else if (roll < 22) {
        // The same action in two or three shot sizes, in a row.
        std::vector<int> sizes = {0, 1, 2, 3, 4};
        // Shuffled by hand with below, because the standard does not fix what std::shuffle makes
        // of a generator. Taking the first two or three of the order gives distinct sizes.
        for (size_t i = sizes.size(); i > 1; --i)
            std::swap(sizes[i - 1], sizes[static_cast<size_t>(below(rng, static_cast<int>(i)))]);
        const int count = chance(rng, 70) ? 2 : 3;
        for (int i = 0; i < count; ++i)
            shots.push_back(
                shot(FRAMINGS[sizes[static_cast<size_t>(i)]], false, people, doing, i == 0 ? lines : Json::array()));
    } else if (roll < 32) {
        // A shot and its reverse shot, on one passage.
        shots.push_back(shot(pick(rng, FRAMINGS), false, people, doing, lines));
        // Avoids the people of the first shot where the cast allows it; a small cast may have to
        // show some of them again.
        const std::vector<int> others = pick_people(rng, s, people);
        int answer = action;
        while (answer == action)
            answer = below(rng, static_cast<int>(std::size(ACTIONS)));
        shots.push_back(
            shot(pick(rng, FRAMINGS), true, others, people_phrase(others) + ACTIONS[answer].shown, Json::array()));
    } else {
        shots.push_back(shot(pick(rng, FRAMINGS), false, people, doing, lines));
    }
}

Setting shots_setting(Rng& rng)
{
    Setting s;
    // The scene fields style, scene_number and scene_name are left at their defaults; they serve
    // the other kinds.
    s.kind = Kind::Shots;
    s.episode = between(rng, 1, 3);
    s.period = pick(rng, ERAS);
    s.passages = chance(rng, 75);
    // Now and then a storyboard of one place and few people, whose shots
    // differ in little but what is done.
    s.one_place = chance(rng, 15);
    // At most six of the ten people, so the loop that draws until enough different ones are found
    // comes to an end.
    const int cast = s.one_place ? between(rng, 2, 4) : between(rng, 3, 6);
    while (static_cast<int>(s.cast.size()) < cast) {
        const int p = below(rng, static_cast<int>(std::size(PEOPLE)));
        if (std::find(s.cast.begin(), s.cast.end(), p) == s.cast.end())
            s.cast.push_back(p);
    }
    return s;
}

Json make_shots(Rng& rng, Setting& s, int length)
{
    Json shots = Json::array();
    Block block;
    int left_in_block = 0;
    while (static_cast<int>(shots.size()) < length) {
        // A block has room for 4 to 15 shots. A beat may add up to three, so the count can fall
        // below zero, which ends the block just the same.
        const bool opening = left_in_block <= 0;
        if (opening) {
            block = next_block(rng, block, shots.empty(), s.one_place);
            left_in_block = between(rng, 4, 15);
        }
        const size_t had = shots.size();
        add_beat(rng, s, block, opening, shots);
        left_in_block -= static_cast<int>(shots.size() - had);
    }
    // The last beat may overshoot: with length 5, four shots and a beat of three sizes make 7, and
    // two are cut off again. The list thus has exactly the length asked for, and its last beat may
    // be incomplete.
    while (static_cast<int>(shots.size()) > length)
        shots.erase(shots.end() - 1);
    return shots;
}

// A shot new to the storyboard, in the block of `near`; sometimes on the
// passage of `near` (a reverse shot added to it).
Json fresh_shot(Rng& rng, Setting& s, const Json* near)
{
    // With a neighbour the new shot is set in its place, season, weather and time, but gets a
    // light of its own; without one the whole block is drawn.
    const Block b = near ? block_of(rng, *near) : next_block(rng, Block{}, true);
    const std::vector<int> people = pick_people(rng, s);
    const int action = below(rng, static_cast<int>(std::size(ACTIONS)));
    const std::string doing = people_phrase(people) + ACTIONS[action].shown;
    const Json lines = lines_for(rng, people);
    std::string passage;
    // One new shot in five quotes its neighbour's passage if there is one, so an equal passage is
    // no proof that a shot is old.
    if (near && !text_of(*near, "org_story_part").empty() && chance(rng, 20))
        passage = text_of(*near, "org_story_part");
    else if (s.passages && chance(rng, 88))
        passage = passage_for(rng, people, action, lines);
    return shot_record(rng, s, b, passage, shot_prompt(Layout::Full, b, pick(rng, FRAMINGS), doing, false), people,
                       doing, lines);
}

// --- resources -----------------------------------------------------------------------------------

std::set<std::string> names_in(const std::vector<const Json*>& records, const char* key)
{
    // Records without the key add "" to the set, which is harmless, as no name made here is empty.
    std::set<std::string> names;
    for (const Json* r : records)
        names.insert(text_of(*r, key));
    return names;
}

std::string unused_name(Rng& rng, const std::set<std::string>& taken, bool role)
{
    // A role is sought among the ten of ROLES for the first twenty tries, after which it gets a
    // surname and a given name like anyone else. After 200 tries without a free name it throws
    // rather than repeat one.
    for (int tries = 0; tries < 200; ++tries) {
        const std::string name = role && tries < 20 ? std::string(pick(rng, ROLES))
                                                    : std::string(pick(rng, SURNAMES)) + pick(rng, GIVEN_NAMES);
        if (!taken.count(name))
            return name;
    }
    throw std::runtime_error("pairing_truth: no character name left");
}

Json full_character(Rng& rng, Setting& s, const std::string& name)
{
    const Identity& who = pick(rng, IDENTITIES);
    // Reads for example "十六岁守城士兵，身穿布甲". identities_of and clothes_of find the two words again, and
    // together they decide whether two characters could be the same person.
    std::string look = std::string(pick(rng, AGES)) + who.who + COMMA + pick(rng, CLOTHES);
    if (chance(rng, 70))
        look += COMMA + pick(rng, FEATURES);
    // Unlike a shot, a character has its file keys even when there is no file; they are then
    // empty.
    return {{"name", name},
            {"image_prompt", look},
            {"background", who.past},
            {"personality", pick(rng, PERSONALITIES)},
            {"voice_characteristics", pick(rng, VOICES)},
            {"voice_label_ch", ""},
            {"voice_label_en", ""},
            {"costume_image_file_path", chance(rng, 40) ? media_path(s, "人物", "_costume.png") : ""},
            {"img_file_path", chance(rng, 60) ? media_path(s, "人物", ".png") : ""},
            {"other_reference_images", Json::array()}};
}

// A character the split named and said little else of.
Json thin_character(Rng& rng, const std::string& name)
{
    // Nearly a third have the name as their only key, the others all keys with nothing in them. To
    // content_of these differ, but is_thin takes both as thin.
    if (chance(rng, 30))
        return {{"name", name}};
    return {{"name", name},
            {"image_prompt", ""},
            {"background", chance(rng, 40) ? "路人" : ""},
            {"personality", ""},
            {"voice_characteristics", ""},
            {"voice_label_ch", ""},
            {"voice_label_en", ""},
            {"costume_image_file_path", ""},
            {"img_file_path", ""},
            {"other_reference_images", Json::array()}};
}

bool is_thin(const Json& character)
{
    // Judged by the image prompt alone: a thin character may still have 路人 as its background.
    return text_of(character, "image_prompt").empty();
}

Json make_characters(Rng& rng, Setting& s, int length)
{
    // Thin or full is settled for the whole list before the first record is made, so that the mix
    // can be corrected.
    std::vector<bool> thin;
    for (int i = 0; i < length; ++i)
        thin.push_back(chance(rng, 30));
    // A list of two or more holds full and thin characters both.
    if (length >= 2 && std::find(thin.begin(), thin.end(), true) == thin.end())
        thin[static_cast<size_t>(below(rng, length))] = true;
    // This cannot undo the check before it: that one turns a single entry thin in a list with no
    // thin one, and with two or more entries a full one is left.
    if (length >= 2 && std::find(thin.begin(), thin.end(), false) == thin.end())
        thin[static_cast<size_t>(below(rng, length))] = false;
    Json list = Json::array();
    std::set<std::string> taken;
    for (const bool t : thin) {
        const std::string name = unused_name(rng, taken, t);
        taken.insert(name);
        list.push_back(t ? thin_character(rng, name) : full_character(rng, s, name));
    }
    return list;
}

// A name no prop of the lists has: a word before the kind (灯笼, 红灯笼),
// two once those are taken (旧红灯笼); "" when none is left.
std::string unused_prop_name(Rng& rng, const std::set<std::string>& taken, const PropKind& kind)
{
    // Random tries first, so that bare and prefixed names mix while there are plenty.
    for (int tries = 0; tries < 50; ++tries) {
        const std::string name = std::string(pick(rng, PROP_PREFIXES)) + kind.name;
        if (!taken.count(name))
            return name;
    }
    // Then each combination in turn. The first prefix is empty, so one kind yields 31 names: the
    // bare one, five with one word and 25 with two.
    for (const char* first : PROP_PREFIXES) {
        for (const char* second : PROP_PREFIXES) {
            const std::string name = std::string(first) + second + kind.name;
            if (!taken.count(name))
                return name;
        }
    }
    return std::string();
}

Json prop_record(Rng& rng, Setting& s, const std::set<std::string>& taken)
{
    // A kind whose names are used up is skipped and another drawn. The taken names are those of
    // both lists, so a new prop never shares its name with a deleted one.
    for (int tries = 0; tries < 200; ++tries) {
        const PropKind& kind = pick(rng, PROP_KINDS);
        const std::string name = unused_prop_name(rng, taken, kind);
        if (name.empty())
            continue;
        const std::string color = pick(rng, COLORS);
        const std::string detail = pick(rng, PROP_DETAILS);
        Json appearances = Json::array({std::to_string(between(rng, 1, 3))});
        // The name is also written into the prompt. A later rename changes prop_name alone, so the
        // prompt goes on saying the old name.
        return {{"prop_name", name},
                {"usage", kind.usage},
                {"design", std::string(kind.design) + COMMA + detail},
                {"color", color},
                {"prompt", "一件" + color + "的" + name + COMMA + kind.design + COMMA + detail},
                {"img_finnal_prompt", ""},
                {"screenplay_appearances", appearances},
                {"img_file_path", chance(rng, 50) ? media_path(s, "物品", ".png") : ""},
                {"three_view_img_file_path", chance(rng, 20) ? media_path(s, "物品", "_three_view.png") : ""},
                {"other_reference_images", Json::array()}};
    }
    throw std::runtime_error("pairing_truth: no prop name left");
}

Json make_props(Rng& rng, Setting& s, int length)
{
    Json list = Json::array();
    std::set<std::string> taken;
    for (int i = 0; i < length; ++i) {
        // The name is noted right after, so the next prop cannot draw it again.
        list.push_back(prop_record(rng, s, taken));
        taken.insert(text_of(list.back(), "prop_name"));
    }
    return list;
}

Json setup_record(Rng& rng, Setting& s, const std::string& scene_name)
{
    Json applicable = Json::array();
    // Up to three shot numbers between 1-01 and 1-41; the default Setting is one of shots in
    // episode 1. add_content leaves this key out, so they never tell set-ups apart.
    for (int i = below(rng, 4); i > 0; --i)
        applicable.push_back(number_at(Setting{}, between(rng, 0, 40)));
    return {{"shot_id", ""},
            {"shot_type", pick(rng, FRAMINGS)},
            {"camera_angle", pick(rng, ANGLES)},
            {"camera_position", scene_name + pick(rng, SPOTS)},
            {"camera_direction", pick(rng, DIRECTIONS)},
            {"applicable_to", applicable},
            {"prompt", scene_name + pick(rng, SUBJECTS) + COMMA + pick(rng, LIGHTS)},
            {"img_file_path", chance(rng, 50) ? media_path(s, "机位", ".png") : ""},
            {"images", Json::array()}};
}

// The set-ups of one scene: now and then one seen again in another shot
// size, or twice the same.
Json make_setups(Rng& rng, Setting& s, const std::string& scene_name, int scene_number, int length)
{
    // A copy for the numbers only: inside a scene the list being made is of another kind. The
    // records themselves are made with `s`, whose serial must go on counting, or files would share
    // a path.
    Setting numbering = s;
    numbering.kind = Kind::SetUps;
    numbering.scene_number = scene_number;
    Json list = Json::array();
    while (static_cast<int>(list.size()) < length) {
        // Out of a hundred, 12 repeat the last set-up with a newly drawn size, which may turn out
        // to be the same one, and about 4 repeat it exactly.
        if (!list.empty() && chance(rng, 12)) {
            Json variant = list.back();
            variant["shot_type"] = pick(rng, FRAMINGS);
            list.push_back(std::move(variant));
        } else if (!list.empty() && chance(rng, 4)) {
            list.push_back(list.back());
        } else {
            list.push_back(setup_record(rng, s, scene_name));
        }
    }
    // Numbered last, since a repeated set-up carries the number field of the one it was copied
    // from.
    for (size_t i = 0; i < list.size(); ++i)
        list[i]["shot_id"] = number_at(numbering, static_cast<int>(i));
    return list;
}

Json scene_record(Rng& rng, Setting& s, const std::string& name, int number)
{
    std::string view = std::string(pick(rng, SCENE_TIMES)) + "的" + name + COMMA + pick(rng, SCENE_FEATURES);
    // A fifth of the scenes have no set-ups, the others one to four, numbered under the scene's
    // own place: scene 2 has S2-A, S2-B and so on.
    const int setups = chance(rng, 20) ? 0 : between(rng, 1, 4);
    return {
        {"scene_name", name},        {"era", s.period},
        {"design_style", s.style},   {"color_palette", pick(rng, PALETTES)},
        {"whole_view_prompt", view}, {"whole_view_img_file_path", chance(rng, 50) ? media_path(s, "场景", ".png") : ""},
        {"images", Json::array()},   {"camera_setups", make_setups(rng, s, name, number, setups)}};
}

std::string unused_scene_name(Rng& rng, const std::set<std::string>& taken)
{
    for (int tries = 0; tries < 200; ++tries) {
        std::string name = pick(rng, SCENE_NAMES);
        // The first 21 tries use a bare name, the later ones put a prefix before it, so prefixed
        // names appear mainly once the bare ones run short.
        if (tries > 20)
            name = pick(rng, SCENE_NAME_PREFIXES) + name;
        if (!taken.count(name))
            return name;
    }
    throw std::runtime_error("pairing_truth: no scene name left");
}

Json make_scenes(Rng& rng, Setting& s, int length)
{
    Json list = Json::array();
    std::set<std::string> taken;
    for (int i = 0; i < length; ++i) {
        const std::string name = unused_scene_name(rng, taken);
        taken.insert(name);
        list.push_back(scene_record(rng, s, name, i + 1));
    }
    return list;
}

Setting setting_for(Rng& rng, Kind kind)
{
    if (kind == Kind::Shots)
        return shots_setting(rng);
    Setting s;
    s.kind = kind;
    // Drawn for each kind other than shots, whether it uses them or not: era and style go into
    // scenes, the scene's number and name into set-ups.
    s.period = pick(rng, ERAS);
    s.style = pick(rng, STYLES);
    s.scene_number = between(rng, 1, 9);
    s.scene_name = pick(rng, SCENE_NAMES);
    return s;
}

Json make_list(Rng& rng, Setting& s, int length)
{
    switch (s.kind) {
    case Kind::Shots:
        return make_shots(rng, s, length);
    case Kind::Characters:
        return make_characters(rng, s, length);
    case Kind::Props:
        return make_props(rng, s, length);
    case Kind::Scenes:
        return make_scenes(rng, s, length);
    case Kind::SetUps:
        return make_setups(rng, s, s.scene_name, s.scene_number, length);
    }
    return Json::array();
}

// --- likeness the truth rests on -----------------------------------------------------------------

// A record as the pairing reads it, as one text: without its number and
// the media files a generation writes (any key ending in "path" or "paths").
// A text as the pairing reads it: its punctuation says nothing.
std::string without_marks(std::string text)
{
    static const char* const marks[] = {"，", "。", "；", "、", "：", "！", "？", "「", "」", "…", ",", ".", ";", " "};
    // Each mark is cut out wherever it stands, and the search goes on at the same position, as the
    // next mark may have moved there. A reword that only changed one of these marks therefore
    // leaves the content equal.
    for (const char* mark : marks) {
        const size_t n = std::char_traits<char>::length(mark);
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
            text.erase(at, n);
    }
    return text;
}

void add_content(const Json& value, std::string& out)
{
    if (value.is_string()) {
        // The quotes and brackets keep neighbouring values apart: without them ["ab", "c"] and
        // ["a", "bc"] would read the same.
        out += '"';
        out += without_marks(value.get_ref<const std::string&>());
        out += '"';
    } else if (value.is_array()) {
        out += '[';
        for (const Json& item : value) {
            add_content(item, out);
            out += ',';
        }
        out += ']';
    } else if (value.is_object()) {
        out += '{';
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            const auto ends = [&key](const char* tail) {
                const size_t n = std::char_traits<char>::length(tail);
                return key.size() >= n && key.compare(key.size() - n, n, tail) == 0;
            };
            // Numbers and files change without the record saying anything else. The keys are
            // tested at each depth, so a scene's nested set-ups lose their shot_id here as well.
            if (key == "storyboard" || key == "shot_id" || key == "applicable_to" || ends("path") || ends("paths"))
                continue;
            // The key is written even when its value is empty, so a record that lacks a field does
            // not equal one that has it blank.
            out += key;
            out += ':';
            add_content(it.value(), out);
            out += ',';
        }
        out += '}';
    } else {
        out += value.dump();
    }
}

// What a record says as the pairing reads it: a shot's people are those of
// its role lists together, whichever list names them.
std::string content_of(const Json& record)
{
    std::string out;
    // Other kinds have no role lists and are read as they are.
    if (!record.is_object() || (!record.contains("img_role_list") && !record.contains("video_role_list"))) {
        add_content(record, out);
        return out;
    }
    Json read = record;
    // A set, so neither the order of the people nor a name that stands in both lists makes a
    // difference.
    std::set<std::string> people;
    for (const char* key : {"img_role_list", "video_role_list"}) {
        for (const Json& role : read.value(key, Json::array()))
            people.insert(role.is_object() ? role.value("role_name", "") : std::string());
        read.erase(key);
    }
    read["people"] = people;
    add_content(read, out);
    return out;
}

// Near-twins read alike once their shot sizes are set aside (大特写 before
// 特写, which it holds).
std::string content_but_framing(std::string text)
{
    // Cut wherever it occurs, also in a set-up's subject 门环特写. The result is a key for comparing
    // and no text to show.
    for (const char* framing : REFRAMINGS) {
        const std::string f = framing;
        for (size_t at = text.find(f); at != std::string::npos; at = text.find(f, at))
            text.erase(at, f.size());
    }
    return text;
}

std::string shown_text(const Json& shot)
{
    // The two prompts only: passage, roles and lines are left out. The line break keeps the end of
    // one and the start of the other from forming a word.
    return text_of(shot, "img_prompt") + "\n" + text_of(shot, "video_prompt");
}

// The words of the vocabulary a record says, by what they are.
std::set<int> actions_of(const Json& shot)
{
    return said_words(shown_text(shot), ACTIONS, [](const Action& a) { return std::string(a.shown); });
}

std::set<int> people_of(const Json& shot)
{
    return said_words(shown_text(shot), PEOPLE);
}

std::set<int> identities_of(const Json& character)
{
    return said_words(text_of(character, "image_prompt") + "\n" + text_of(character, "background"), IDENTITIES,
                      [](const Identity& i) { return std::string(i.who); });
}

std::set<int> clothes_of(const Json& character)
{
    return said_words(text_of(character, "image_prompt"), CLOTHES);
}

std::set<int> prop_kinds_of(const Json& prop)
{
    return said_words(text_of(prop, "prop_name"), PROP_KINDS, [](const PropKind& k) { return std::string(k.name); });
}

std::set<int> subjects_of(const Json& setup)
{
    // Only the prompt is searched; a set-up's own framing is in shot_type and plays no part here.
    return said_words(text_of(setup, "prompt"), SUBJECTS);
}

// A shot's framing, as its image prompt says it.
std::string framing_of_shot(const Json& shot)
{
    const std::string text = text_of(shot, "img_prompt");
    // The first entry is 大特写, so it is not mistaken for the 特写 inside it. A text without any
    // framing, such as a blank shot's, gives "".
    for (const char* framing : REFRAMINGS) {
        if (has(text, framing))
            return framing;
    }
    return std::string();
}

// Another action, by other people or elsewhere.
bool shows_something_else(const Json& shot, const Json& other)
{
    // The same person doing something else in another place passes, the same person doing
    // something else in the same place does not. Shots in which no action is found count as having
    // different ones.
    return disjoint(actions_of(shot), actions_of(other)) &&
           (disjoint(people_of(shot), people_of(other)) || text_of(shot, "scene_name") != text_of(other, "scene_name"));
}

// Whether a new record could be taken for `gone` edited: for a shot, on
// its passage, the same action in the same place or by some of the same
// people (another shot size, another light, a person more or less, a person
// renamed), or some of the same people in the same place and framing doing
// something else (its action rewritten); for a set-up, the same subject
// from nearly the same set-up, or another subject from the same one or in
// the same framing, angle and direction (moved and re-aimed). Such a
// record may continue `gone`, or nothing: its truth is "the original or
// none".
bool variant_of(Kind kind, const Json& fresh, const Json& gone)
{
    switch (kind) {
    case Kind::Shots: {
        const std::string passage = text_of(fresh, "org_story_part");
        // One passage is enough, whatever the prompts show, as an edit may rewrite a shot's
        // prompts and leave what it quotes.
        if (!passage.empty() && passage == text_of(gone, "org_story_part"))
            return true;
        // One common person suffices; the sets need not be equal.
        const bool shared_people = !disjoint(people_of(fresh), people_of(gone));
        const bool same_place = text_of(fresh, "scene_name") == text_of(gone, "scene_name");
        // Here the action may differ: 张三 in 柴房 in 近景, now doing another thing, could be the old
        // shot with its action rewritten.
        if (shared_people && same_place && !framing_of_shot(fresh).empty() &&
            framing_of_shot(fresh) == framing_of_shot(gone))
            return true;
        // The test for emptiness keeps two shots without any action from matching on having none.
        return !actions_of(fresh).empty() && actions_of(fresh) == actions_of(gone) && (shared_people || same_place);
    }
    case Kind::Characters:
        // Either the name stayed, or the look did: the same identity in the same clothes. Thin
        // characters have no identity to compare and can match by name only.
        return text_of(fresh, "name") == text_of(gone, "name") ||
               (!identities_of(fresh).empty() && identities_of(fresh) == identities_of(gone) &&
                clothes_of(fresh) == clothes_of(gone));
    case Kind::Props:
        // 红灯笼 and 旧灯笼 are both 灯笼, so the one could be the other renamed.
        return !disjoint(prop_kinds_of(fresh), prop_kinds_of(gone));
    case Kind::Scenes: {
        const std::string name = text_of(fresh, "scene_name");
        const std::string other = text_of(gone, "scene_name");
        // Either name may hold the other, since a rename puts 北 or the like before the old name.
        return has(name, other) || has(other, name);
    }
    case Kind::SetUps: {
        // The same subject from the same place, or in the same framing and angle.
        const auto same = [&](const char* key) { return text_of(fresh, key) == text_of(gone, key); };
        // Adds up three yes-or-no answers, so `kept` runs from 0 to 3: how much of position, size
        // and angle stayed.
        const int kept = same("camera_position") + same("shot_type") + same("camera_angle");
        // Three ways to pass: all three stayed, whatever the subject; the subject stayed and so
        // did the position or two of the three; or size, angle and direction stayed while position
        // and subject moved on.
        return kept == 3 || (subjects_of(fresh) == subjects_of(gone) && (same("camera_position") || kept >= 2)) ||
               (same("shot_type") && same("camera_angle") && same("camera_direction"));
    }
    }
    return false;
}

// A record put in the place of `replaced` is genuinely different from it:
// for a shot, another passage, another action and other people or place.
bool genuinely_different(Kind kind, const Json& fresh, const Json& replaced)
{
    // Stricter than not being a variant, and between the two lies a gap: a shot of the same action
    // by other people elsewhere is neither a variant nor genuinely different. Work::fresh lets a
    // record from that gap continue the one it replaced, or nothing.
    switch (kind) {
    case Kind::Shots:
        return !variant_of(kind, fresh, replaced) && shows_something_else(fresh, replaced);
    case Kind::Characters:
        // Two thin characters have no identity and no clothes, so for them different names are
        // enough.
        return text_of(fresh, "name") != text_of(replaced, "name") &&
               disjoint(identities_of(fresh), identities_of(replaced)) &&
               disjoint(clothes_of(fresh), clothes_of(replaced));
    case Kind::Props:
        return disjoint(prop_kinds_of(fresh), prop_kinds_of(replaced));
    case Kind::Scenes:
        // The names must not hold one another, and the two views must share none of the features
        // of the table.
        return !variant_of(kind, fresh, replaced) &&
               disjoint(said_words(text_of(fresh, "whole_view_prompt"), SCENE_FEATURES),
                        said_words(text_of(replaced, "whole_view_prompt"), SCENE_FEATURES));
    case Kind::SetUps:
        // A different subject alone is not enough: size or position must differ as well.
        return disjoint(subjects_of(fresh), subjects_of(replaced)) &&
               (text_of(fresh, "shot_type") != text_of(replaced, "shot_type") ||
                text_of(fresh, "camera_position") != text_of(replaced, "camera_position"));
    }
    return true;
}

// --- rewording -----------------------------------------------------------------------------------

// A few characters: a modifier inserted, a punctuation mark or a function
// word changed. Every word of the vocabulary stays.
std::string change_punctuation(Rng& rng, std::string text);

// An adverb before the action, else an adjective before what is shown (a
// place, a set-up's subject, a scene's look, a prop's make), else an
// approximation before an age; a camera move has none of them and gets its
// punctuation changed instead.
std::string insert_modifier(Rng& rng, std::string text)
{
    // The first action in the order of the table gets the adverb, and only its first occurrence:
    // "张三推门而入" may become "张三缓缓推门而入". The function returns after one insertion.
    for (const Action& a : ACTIONS) {
        const size_t at = text.find(a.shown);
        if (at != std::string::npos)
            return text.insert(at, pick(rng, ADVERBS));
    }
    // Places are tried before subjects, scene features and prop makes, so a shot without an action
    // gets the word before its place.
    std::vector<std::string> shown;
    for (const Place& p : PLACES)
        shown.push_back(p.name);
    shown.insert(shown.end(), std::begin(SUBJECTS), std::end(SUBJECTS));
    shown.insert(shown.end(), std::begin(SCENE_FEATURES), std::end(SCENE_FEATURES));
    for (const PropKind& k : PROP_KINDS)
        shown.push_back(k.design);
    for (const std::string& word : shown) {
        const size_t at = text.find(word);
        if (at != std::string::npos)
            return text.insert(at, pick(rng, ADJECTIVES));
    }
    for (const char* age : AGES) {
        const size_t at = text.find(age);
        if (at != std::string::npos)
            return text.insert(at, "约莫");
    }
    // Reached by texts without a word of these tables, such as a plain camera move.
    return change_punctuation(rng, std::move(text));
}

std::string change_punctuation(Rng& rng, std::string text)
{
    std::vector<size_t> commas;
    for (size_t at = text.find(COMMA); at != std::string::npos; at = text.find(COMMA, at + 1))
        commas.push_back(at);
    // With commas there is a 70 percent chance that one of them becomes another mark. clauses_of
    // then no longer cuts there, so the text has one clause less afterwards.
    if (!commas.empty() && chance(rng, 70)) {
        static const char* const marks[] = {"、", "；", "。"};
        return text.replace(commas[static_cast<size_t>(below(rng, static_cast<int>(commas.size())))], COMMA.size(),
                            pick(rng, marks));
    }
    // Otherwise the full stop at the end is toggled: taken away if it is there, added if not. Two
    // such changes in a row give the text back unchanged.
    const std::string stop = "。";
    if (text.size() >= stop.size() && text.compare(text.size() - stop.size(), stop.size(), stop) == 0)
        return text.erase(text.size() - stop.size());
    return text + stop;
}

std::string change_function_word(Rng& rng, std::string text)
{
    static const std::pair<const char*, const char*> swaps[] = {{"和", "与"}, {"与", "和"}, {"的", "之"}};
    // The first pair whose word occurs is used, and only its first occurrence changes. A second
    // call on "张三与李四" therefore turns it back to 和.
    for (const auto& [from, to] : swaps) {
        const size_t at = text.find(from);
        if (at != std::string::npos)
            return text.replace(at, std::string(from).size(), to);
    }
    return change_punctuation(rng, std::move(text));
}

std::string reword_lightly(Rng& rng, std::string text)
{
    // A blank prompt stays blank; otherwise the edit would give a blank shot something to say.
    if (text.empty())
        return text;
    for (int changes = between(rng, 1, 2); changes > 0; --changes) {
        switch (below(rng, 3)) {
        case 0:
            text = insert_modifier(rng, std::move(text));
            break;
        case 1:
            text = change_punctuation(rng, std::move(text));
            break;
        default:
            text = change_function_word(rng, std::move(text));
            break;
        }
    }
    return text;
}

// About half of the text new: its clauses (and so every word of the
// vocabulary) kept, wrapped in an opening and moods as long again.
std::string polish_heavily(Rng& rng, const std::string& text)
{
    if (text.empty())
        return text;
    // The original clauses all stay, so each vocabulary word the text had is still in it.
    std::vector<std::string> clauses = clauses_of(text);
    if (clauses.size() > 2 && chance(rng, 30))
        std::swap(clauses[1], clauses[2]);
    std::string out = pick(rng, OPENINGS) + joined(clauses, chance(rng, 50) ? COMMA : "；");
    // Measured on the text before the opening was added. For "近景，柴房，张三低头擦刀，烛光摇曳", 17 characters,
    // the goal is 34: 只见 makes 19, two moods add at most 14, so three are needed.
    const int wanted = code_points(text) * 2;
    std::set<int> used;
    // Also ends once all six moods are in, so a very long prompt gets less than its own length
    // added.
    while (code_points(out) < wanted && used.size() < std::size(MOODS)) {
        const int mood = below(rng, static_cast<int>(std::size(MOODS)));
        if (used.insert(mood).second)
            out += COMMA + MOODS[mood];
    }
    return out;
}

// A phrase added as the last clause, before a closing full stop.
std::string appended(const std::string& text, const std::string& phrase)
{
    // "推门而入。" with 暖色调 becomes "推门而入，暖色调。", so the sentence still ends once.
    const std::string stop = "。";
    if (text.size() >= stop.size() && text.compare(text.size() - stop.size(), stop.size(), stop) == 0)
        return text.substr(0, text.size() - stop.size()) + COMMA + phrase + stop;
    return text + COMMA + phrase;
}

// --- the edit in the making ----------------------------------------------------------------------

struct Item {
    Json record;
    // Refers to places in the old list. With `continues` set the pairing has to find one of the
    // sources; otherwise it may take one or none, and with no sources at all the record is new.
    Truth truth;
};

struct Work {
    // References, so draws made by the steps go on in the caller's generator, and both objects
    // must outlive the Work.
    Rng& rng;
    Setting& setting;
    // Left as it is until finish moves it out: the sources in each Truth are indexes into it.
    Json before;
    std::vector<Item> items;
    std::vector<Item> gone;  // records deleted, with what they continued
    // The content of every record so far, once a new record is made: it is none of them.
    std::set<std::string> said;

    Work(Rng& r, Setting& s, Json list) : rng(r), setting(s), before(std::move(list))
    {
        // At the start each record is its own old one and must be found again; the steps change
        // that where they have to.
        for (size_t i = 0; i < before.size(); ++i)
            items.push_back({before[i], {{static_cast<int>(i)}, true}});
    }

    Kind kind() const { return setting.kind; }
    int size() const { return static_cast<int>(items.size()); }
    // Needs a list that is not empty.
    int random_place() { return below(rng, size()); }

    // The number a record put at `at` keeps while the others keep theirs: its neighbour's.
    void give_kept_number(Json& record, int at) const
    {
        // Characters, props and scenes have no number and are left alone.
        const char* key = traits(kind()).number_key;
        if (!key)
            return;
        // The new record repeats the number of the one above it, or at the top that of the first
        // record. To be called before the insertion, while `at` still counts in the old positions.
        if (at > 0)
            record[key] = items[static_cast<size_t>(at - 1)].record.value(key, "");
        else if (!items.empty())
            record[key] = items.front().record.value(key, "");
        else
            record[key] = number_at(setting, 0);
    }

    std::vector<const Json*> all_records() const
    {
        // Names of the old list count as taken even after their record was deleted or renamed. The
        // pointers hold only until `items` changes, so the list is built anew for each use.
        std::vector<const Json*> out;
        for (const Json& r : before)
            out.push_back(&r);
        for (const Item& item : items)
            out.push_back(&item.record);
        return out;
    }

    // A record new to the list, to stand at `at` (in the place of
    // `replaced`, if given), alike in everything to no record of either
    // list. One that could be taken for
    // a deleted record edited may continue it or nothing; one that shows
    // what its neighbour on its passage shows (another framing of a kept
    // shot) is new all the same.
    Item fresh(int at, const Json* replaced = nullptr)
    {
        // `at` may be one past the end when the record is to be appended; the last record is then
        // its neighbour.
        const Json* near = items.empty() ? nullptr : &items[static_cast<size_t>(std::min(at, size() - 1))].record;
        // Filled at the first new record and not before, as most shapes need none. The content of
        // later new records joins it through the insert below.
        if (said.empty()) {
            for (const Json* r : all_records())
                said.insert(content_of(*r));
        }
        for (int tries = 0; tries < 200; ++tries) {
            // Where the deleted shots leave the scene nothing new to show,
            // the new one is set elsewhere.
            Json record = fresh_of_kind(tries < 40 ? near : nullptr);
            // A record that repeats anything in either list, or an earlier new one, is drawn
            // again; its truth could not be told otherwise.
            if (!said.insert(content_of(record)).second)
                continue;
            // One put in the place of a record it is not genuinely different
            // from could be that record rewritten: it may continue it or nothing.
            const bool like_replaced = replaced && !genuinely_different(kind(), record, *replaced);
            Truth truth;
            // The pairing sees a deleted record as the old list has it,
            // before any edit this one made to it (a rename) was deleted with it.
            for (const Item& g : gone) {
                // `replaced` is recognised by its address, so the caller must pass the very
                // element of `gone`, and nothing may be added to `gone` while this runs.
                const bool variant = (like_replaced && &g.record == replaced) || variant_of(kind(), record, g.record) ||
                                     std::any_of(g.truth.sources.begin(), g.truth.sources.end(), [&](int source) {
                                         return variant_of(kind(), record, before[static_cast<size_t>(source)]);
                                     });
                // Several deleted records may qualify, and their sources are gathered together:
                // any one of them is then an answer the judge allows.
                if (variant)
                    truth.sources.insert(truth.sources.end(), g.truth.sources.begin(), g.truth.sources.end());
            }
            return {std::move(record), std::move(truth)};
        }
        throw std::runtime_error("pairing_truth: every new record drawn repeats one of the lists");
    }

    Json fresh_of_kind(const Json* near)
    {
        // Only shots look at `near`; the other kinds need names that neither list has, and a
        // set-up needs the name of its scene.
        switch (kind()) {
        case Kind::Shots:
            return fresh_shot(rng, setting, near);
        case Kind::Characters: {
            const bool thin = chance(rng, 20);
            const std::string name = unused_name(rng, names_in(all_records(), "name"), thin);
            return thin ? thin_character(rng, name) : full_character(rng, setting, name);
        }
        case Kind::Props:
            return prop_record(rng, setting, names_in(all_records(), "prop_name"));
        case Kind::Scenes:
            return scene_record(rng, setting, unused_scene_name(rng, names_in(all_records(), "scene_name")),
                                between(rng, 1, 9));
        case Kind::SetUps:
            return setup_record(rng, setting, setting.scene_name);
        }
        return Json::object();
    }

    void insert_fresh(int at)
    {
        // Made while the list is still without it, so neighbour and number are taken from the
        // records that stood there before.
        Item item = fresh(at);
        give_kept_number(item.record, at);
        items.insert(items.begin() + at, std::move(item));
    }

    void remove(int at)
    {
        // The truth goes along with the record: later new records are compared with it and may
        // inherit its sources. Everything below `at` moves up by one, so positions found earlier
        // no longer hold.
        gone.push_back(std::move(items[static_cast<size_t>(at)]));
        items.erase(items.begin() + at);
    }
};

// --- steps ---------------------------------------------------------------------------------------
// Each says whether it found what it needs; the truth of every record
// travels with it.

// Two records of the list alike but for their shot size, if there are any.
bool near_twins(Work& w, int& a, int& b)
{
    // Records with equal keys are alike but for their size. A map sorted by text keeps the order
    // of the pairs, and so the choice, the same for the same seed.
    std::map<std::string, std::vector<int>> by_likeness;
    std::vector<std::string> contents;
    for (int i = 0; i < w.size(); ++i) {
        contents.push_back(content_of(w.items[static_cast<size_t>(i)].record));
        by_likeness[content_but_framing(contents.back())].push_back(i);
    }
    std::vector<std::pair<int, int>> pairs;
    for (const auto& [likeness, places] : by_likeness) {
        for (size_t i = 0; i < places.size(); ++i) {
            for (size_t j = i + 1; j < places.size(); ++j) {
                // Exact twins are passed over: to swap them would change nothing that can be seen.
                if (contents[static_cast<size_t>(places[i])] != contents[static_cast<size_t>(places[j])])
                    pairs.emplace_back(places[i], places[j]);
            }
        }
    }
    if (pairs.empty())
        return false;
    std::tie(a, b) = pairs[static_cast<size_t>(below(w.rng, static_cast<int>(pairs.size())))];
    return true;
}

bool swap_two(Work& w)
{
    const int n = w.size();
    if (n < 2)
        return false;
    int a = 0;
    int b = 0;
    // Near twins are looked for in a third of the cases. These swaps are the hard ones, since only
    // the shot size tells the two records apart.
    const bool alike = chance(w.rng, 33) && near_twins(w, a, b);
    // Neighbours in half of the other cases. Below four records it has to be neighbours: in a list
    // of three the middle one has no partner two places away, and the loop below would not end.
    if (!alike && (n < 4 || chance(w.rng, 50))) {
        a = below(w.rng, n - 1);
        b = a + 1;
    } else if (!alike) {
        a = w.random_place();
        do {
            b = w.random_place();
        } while (std::abs(a - b) < 2);
    }
    std::swap(w.items[static_cast<size_t>(a)], w.items[static_cast<size_t>(b)]);
    return true;
}

bool rotate_three(Work& w)
{
    const int n = w.size();
    if (n < 3)
        return false;
    std::vector<int> at;
    // Three in a row in half of the cases, otherwise any three.
    if (chance(w.rng, 50)) {
        const int first = below(w.rng, n - 2);
        at = {first, first + 1, first + 2};
    } else {
        while (at.size() < 3) {
            const int p = w.random_place();
            if (std::find(at.begin(), at.end(), p) == at.end())
                at.push_back(p);
        }
        std::sort(at.begin(), at.end());
    }
    // For places 2, 5, 9 the order becomes 5, 9, 2. Put back into the sorted places, 2 gets the
    // record of 5, 5 that of 9 and 9 that of 2.
    std::rotate(at.begin(), at.begin() + 1, at.end());
    // Copies are taken first, as the places are overwritten one after the other.
    std::vector<Item> moved;
    for (const int p : at)
        moved.push_back(w.items[static_cast<size_t>(p)]);
    std::sort(at.begin(), at.end());
    for (size_t i = 0; i < at.size(); ++i)
        w.items[static_cast<size_t>(at[i])] = std::move(moved[i]);
    return true;
}

void move_run(Work& w, int from, int length, int to)
{
    // `to` counts in the list without the run: moving two from place 1 to 0 turns A B C D E into B
    // C A D E. It may be at most the size less the run's length.
    std::vector<Item> run(w.items.begin() + from, w.items.begin() + from + length);
    w.items.erase(w.items.begin() + from, w.items.begin() + from + length);
    w.items.insert(w.items.begin() + to, run.begin(), run.end());
}

bool move_block(Work& w)
{
    const int n = w.size();
    if (n < 3)
        return false;
    // Two to ten records but never all of them, so there are at least two places for the block and
    // the loop that seeks another one ends.
    const int length = between(w.rng, 2, std::max(2, std::min(10, n - 1)));
    const int from = below(w.rng, n - length + 1);
    int to = from;
    while (to == from)
        to = between(w.rng, 0, n - length);
    move_run(w, from, length, to);
    return true;
}

bool delete_some(Work& w)
{
    const int n = w.size();
    if (n < 2)
        return false;
    // One record in 60 percent of the cases, otherwise two up to a quarter of the list.
    int count = chance(w.rng, 60) ? 1 : between(w.rng, 2, std::max(2, n / 4));
    // At least three records stay of a list longer than three; shorter ones lose exactly one.
    // min_length builds on this.
    count = std::max(1, std::min(count, n > 3 ? n - 3 : 1));
    // Either a run, removed by deleting the same place again and again as the rest moves up, or
    // records scattered over the list.
    if (chance(w.rng, 50)) {
        const int from = below(w.rng, n - count + 1);
        for (int i = 0; i < count; ++i)
            w.remove(from);
    } else {
        for (int i = 0; i < count; ++i)
            w.remove(w.random_place());
    }
    return true;
}

bool insert_some(Work& w, bool at_top)
{
    const int count = chance(w.rng, 60) ? 1 : between(w.rng, 2, 3);
    // At the top the new records go to places 0, 1, 2 and so stand in the order they were made.
    // Otherwise place 0 is avoided unless the list is empty, as that case has a step of its own.
    for (int i = 0; i < count; ++i)
        w.insert_fresh(at_top ? i : between(w.rng, w.size() > 0 ? 1 : 0, w.size()));
    return true;
}

bool replace_one(Work& w)
{
    if (w.size() < 1)
        return false;
    const int at = w.random_place();
    // Copied and not moved: the record must stay in the list while its replacement is made, as its
    // neighbour and so that its name counts as taken.
    w.gone.push_back(w.items[static_cast<size_t>(at)]);
    const Json& replaced = w.gone.back().record;
    Item fresh = w.fresh(at, &replaced);
    // The new record stands under the old number, so a pairing that trusted numbers would join the
    // two.
    if (const char* key = traits(w.kind()).number_key)
        fresh.record[key] = replaced.value(key, "");
    w.items[static_cast<size_t>(at)] = std::move(fresh);
    return true;
}

bool split_one(Work& w)
{
    std::vector<int> splittable;
    for (int i = 0; i < w.size(); ++i) {
        // A prompt of one clause has nothing to cut, which leaves blank shots out.
        if (clauses_of(text_of(w.items[static_cast<size_t>(i)].record, "img_prompt")).size() >= 2)
            splittable.push_back(i);
    }
    if (splittable.empty())
        return false;
    const int at = splittable[static_cast<size_t>(below(w.rng, static_cast<int>(splittable.size())))];
    const Item whole = w.items[static_cast<size_t>(at)];
    const std::vector<std::string> clauses = clauses_of(text_of(whole.record, "img_prompt"));
    // The first part gets the odd clause: five become three and two.
    const size_t half = (clauses.size() + 1) / 2;
    // Both parts start as the whole record, so they share its number, passage, people and video
    // prompt. The second then gives up the lines and the files, which stay with the first.
    Json first = whole.record;
    Json second = whole.record;
    first["img_prompt"] = joined({clauses.begin(), clauses.begin() + static_cast<long>(half)}, COMMA);
    second["img_prompt"] = joined({clauses.begin() + static_cast<long>(half), clauses.end()}, COMMA);
    second["ve_speech_list"] = Json::array();
    second.erase("speech");
    second.erase("img_file_path");
    second.erase("video_file_path");
    // Both may continue the old shot and neither must; the judge still refuses it to both at once.
    const Truth part{whole.truth.sources, false};
    w.items[static_cast<size_t>(at)] = Item{std::move(first), part};
    w.items.insert(w.items.begin() + at + 1, Item{std::move(second), part});
    return true;
}

bool merge_two(Work& w)
{
    if (w.size() < 2)
        return false;
    const int at = below(w.rng, w.size() - 1);
    // These refer into the list, so the merged record is built apart and written back only when
    // both have been read.
    const Item& a = w.items[static_cast<size_t>(at)];
    const Item& b = w.items[static_cast<size_t>(at + 1)];
    Json merged = a.record;
    // What both say is written once; otherwise the second text follows the first, and an empty one
    // leaves no separator behind.
    const auto both = [&](const char* key, const std::string& by) {
        const std::string x = text_of(a.record, key);
        const std::string y = text_of(b.record, key);
        return x == y ? x : joined({x, y}, by);
    };
    merged["img_prompt"] = both("img_prompt", COMMA);
    merged["video_prompt"] = both("video_prompt", COMMA);
    const std::string passage = both("org_story_part", "");
    if (!passage.empty())
        merged["org_story_part"] = passage;
    // A person in both shots appears once, with the entry of the first shot.
    for (const char* key : {"img_role_list", "video_role_list"}) {
        Json roles = a.record.value(key, Json::array());
        for (const Json& role : b.record.value(key, Json::array())) {
            if (std::none_of(roles.begin(), roles.end(), [&role](const Json& r) {
                    return r.value("role_name", "") == role.value("role_name", "");
                }))
                roles.push_back(role);
        }
        merged[key] = roles;
    }
    Json lines = a.record.value("ve_speech_list", Json::array());
    for (const Json& line : b.record.value("ve_speech_list", Json::array()))
        lines.push_back(line);
    merged["ve_speech_list"] = lines;
    // Either of the two old records is an answer that counts as right, and so is none.
    Truth truth{a.truth.sources, false};
    truth.sources.insert(truth.sources.end(), b.truth.sources.begin(), b.truth.sources.end());
    w.items[static_cast<size_t>(at)] = Item{std::move(merged), truth};
    w.items.erase(w.items.begin() + at + 1);
    return true;
}

// Every prompt of every record rewritten by `rewrite`; with `main_only`, the
// main prompt alone (the image prompt of a shot).
template <typename Rewrite>
bool rewrite_prompts(Work& w, bool main_only, Rewrite rewrite)
{
    // The main prompt is first in each kind's list, so looking at one key alone means looking at
    // that one.
    const std::vector<const char*> keys = traits(w.kind()).prompts;
    for (Item& item : w.items) {
        for (size_t k = 0; k < (main_only ? 1 : keys.size()); ++k) {
            const auto it = item.record.find(keys[k]);
            // Missing and empty prompts are passed over, so a blank shot or a thin character stays
            // as it is.
            if (it != item.record.end() && it->is_string() && !it->get<std::string>().empty())
                *it = rewrite(it->get<std::string>());
        }
    }
    return true;
}

bool paste_copy(Work& w)
{
    // Counts what is said in both lists together, as a twin in the old list would make the source
    // ambiguous as well.
    std::map<std::string, int> seen;
    for (const Json& r : w.before)
        ++seen[content_of(r)];
    for (const Item& item : w.items)
        ++seen[content_of(item.record)];
    // A record without a twin: the copy is then the only record alike to it.
    std::vector<int> alone;
    for (int i = 0; i < w.size(); ++i) {
        const Item& item = w.items[static_cast<size_t>(i)];
        const int twins = seen[content_of(item.record)];
        // `continues` must be tested first: only then is there sure to be a source to look at. An
        // unchanged record is counted twice, in the old list and in the new, so 2 means it has no
        // twin; a changed one is counted once.
        const bool unchanged =
            item.truth.continues &&
            content_of(w.before[static_cast<size_t>(item.truth.sources[0])]) == content_of(item.record);
        if (twins == (unchanged ? 2 : 1))
            alone.push_back(i);
    }
    if (alone.empty())
        return false;
    const int original = alone[static_cast<size_t>(below(w.rng, static_cast<int>(alone.size())))];
    int at = original + 1;  // pasted below it, as an editor pastes
    if (w.size() >= 2 && chance(w.rng, 30)) {
        // The places just above and just below both lie beside the original and are excluded. With
        // two or more records there are three or more places to insert at, so one is left.
        do {
            at = between(w.rng, 0, w.size());
        } while (at == original || at == original + 1);
    }
    // Beside its original, nothing tells the copy from it: either may
    // continue what the original continues (never both). Elsewhere, the
    // order tells them apart and the copy continues nothing.
    Item copy{w.items[static_cast<size_t>(original)].record, {}};
    if (at == original + 1)
        copy.truth.sources = w.items[static_cast<size_t>(original)].truth.sources;
    w.items.insert(w.items.begin() + at, std::move(copy));
    return true;
}

bool rename_some(Work& w)
{
    const char* key = traits(w.kind()).name_key;
    if (!key || w.size() < 1)
        return false;
    // Two draws may hit the same record, which is then renamed twice.
    for (int count = chance(w.rng, 70) ? 1 : 2; count > 0; --count) {
        Item& item = w.items[static_cast<size_t>(w.random_place())];
        Json& record = item.record;
        // A thin character says nothing but its name: renamed, nothing tells it.
        if (w.kind() == Kind::Characters && is_thin(record))
            item.truth.continues = false;
        // Taken anew for each round, so a second rename sees the first.
        const std::set<std::string> taken = names_in(w.all_records(), key);
        const std::string name = text_of(record, key);
        std::string renamed;
        // Tries again while the name is in use. The empty prop prefix gives back the old name,
        // which counts as taken, so the result does differ.
        for (int tries = 0; tries < 100 && (renamed.empty() || taken.count(renamed)); ++tries) {
            if (w.kind() == Kind::Characters)
                renamed = unused_name(w.rng, taken, false);
            else if (w.kind() == Kind::Props)
                renamed = pick(w.rng, PROP_PREFIXES) + name;
            else
                renamed = chance(w.rng, 50) ? pick(w.rng, SCENE_NAME_PREFIXES) + name : unused_scene_name(w.rng, taken);
        }
        // Without a free name the step fails, and make_edit starts over with another list.
        if (taken.count(renamed))
            return false;
        // Only the name field changes; prompts that mention the old name keep it.
        record[key] = renamed;
    }
    return true;
}

// --- framings ------------------------------------------------------------------------------------
// A shot's framing is a word of its image prompt; a set-up's, its shot_type.

const char* framing_key(Kind kind)
{
    // A null key means the kind has no framing; Shape::applies_to uses that to keep the framing
    // steps away from it.
    return kind == Kind::Shots ? "img_prompt" : kind == Kind::SetUps ? "shot_type" : nullptr;
}

std::string framing_of(Kind kind, const Json& record)
{
    const char* key = framing_key(kind);
    const std::string text = key ? text_of(record, key) : std::string();
    // The longest word comes first, so 大特写 is not read as 特写.
    for (const char* framing : REFRAMINGS) {
        if (has(text, framing))
            return framing;
    }
    return std::string();
}

void set_framing(Kind kind, Json& record, const std::string& to)
{
    const char* key = framing_key(kind);
    std::string text = text_of(record, key);
    const std::string from = framing_of(kind, record);
    // The record must have a framing: for an empty one the search finds position 0 and the new
    // word would land in front of the text. The callers get their records from pick_framed, which
    // leaves out those without.
    record[key] = text.replace(text.find(from), from.size(), to);
}

// What a record shows but its framing: a shot's image prompt and passage,
// all of a set-up.
std::string beat_of(Kind kind, const Json& record)
{
    // Shots are compared by image prompt and passage alone, so shots of one beat count as the same
    // even if their video prompts, lines or files differ.
    if (kind == Kind::Shots)
        return content_but_framing(text_of(record, "img_prompt")) + "\n" + text_of(record, "org_story_part");
    return content_but_framing(content_of(record));
}

// The framings of the records showing what the one at `at` shows, its own among them.
std::set<std::string> beat_framings(const Work& w, int at)
{
    std::set<std::string> out;
    const std::string beat = beat_of(w.kind(), w.items[static_cast<size_t>(at)].record);
    // Looks through the whole list and not just at neighbours, as earlier steps may have moved the
    // shots of a beat apart.
    for (const Item& item : w.items) {
        if (beat_of(w.kind(), item.record) == beat)
            out.insert(framing_of(w.kind(), item.record));
    }
    return out;
}

// A framing none of them has (特写 goes to 大特写 half the time); "" for none.
std::string other_framing(Work& w, int at)
{
    const std::set<std::string> taken = beat_framings(w, at);
    if (framing_of(w.kind(), w.items[static_cast<size_t>(at)].record) == "特写" && !taken.count("大特写") &&
        chance(w.rng, 50))
        return "大特写";
    // Only the five plain sizes are offered here; when the beat has them all, the result is "" and
    // the caller looks for another record.
    std::vector<std::string> free;
    for (const char* framing : FRAMINGS) {
        if (!taken.count(framing))
            free.push_back(framing);
    }
    return free.empty() ? std::string() : free[static_cast<size_t>(below(w.rng, static_cast<int>(free.size())))];
}

// A record with a framing that another framing is left for, and that framing.
bool pick_framed(Work& w, int& at, std::string& to)
{
    std::vector<int> framed;
    for (int i = 0; i < w.size(); ++i) {
        if (!framing_of(w.kind(), w.items[static_cast<size_t>(i)].record).empty())
            framed.push_back(i);
    }
    // Tries the framed records in random order, each at most once, until one has a size left. `at`
    // is written along the way, so it and `to` mean something only when the answer is true.
    for (size_t left = framed.size(); left > 0; --left) {
        const size_t k = static_cast<size_t>(below(w.rng, static_cast<int>(left)));
        at = framed[k];
        to = other_framing(w, at);
        if (!to.empty())
            return true;
        framed.erase(framed.begin() + static_cast<std::ptrdiff_t>(k));
    }
    return false;
}

// The record at `at` shown in framing `to`: a new record, without the
// media of the one it was made from; a new shot of a beat has no lines.
Json reframed_copy(Work& w, int at, const std::string& to, bool keep_lines)
{
    Json copy = w.items[static_cast<size_t>(at)].record;
    set_framing(w.kind(), copy, to);
    for (const char* key : {"img_file_path", "video_file_path"})
        copy.erase(key);
    // With `keep_lines` the copy says all that its original says but the framing.
    if (w.kind() == Kind::Shots && !keep_lines) {
        copy["ve_speech_list"] = Json::array();
        copy.erase("speech");
    }
    return copy;
}

bool add_new_framing(Work& w)
{
    int at = 0;
    std::string to;
    if (!pick_framed(w, at, to))
        return false;
    Json copy = reframed_copy(w, at, to, false);
    // Above or below the original in equal shares, so its place does not show which of the two is
    // new. The original keeps its truth and the copy has none.
    const int place = chance(w.rng, 50) ? at : at + 1;
    w.give_kept_number(copy, place);
    w.items.insert(w.items.begin() + place, Item{std::move(copy), {}});
    return true;
}

// The row copied below itself and the copy re-framed, the row given one
// word: the row, which kept its framing, continues what it did.
bool copy_reframe(Work& w)
{
    int at = 0;
    std::string to;
    if (!pick_framed(w, at, to))
        return false;
    // Taken before the row is changed. The copy thus has the old words in another framing, the row
    // its old framing with one word more, and the row is the one that must be found.
    Json copy = reframed_copy(w, at, to, true);
    // This reference ends with the insertion below, which may move the records; the row is not
    // touched after that.
    Json& row = w.items[static_cast<size_t>(at)].record;
    const char* key = w.kind() == Kind::Shots ? "img_prompt" : "prompt";
    row[key] = insert_modifier(w.rng, text_of(row, key));
    w.give_kept_number(copy, at + 1);
    w.items.insert(w.items.begin() + at + 1, Item{std::move(copy), {}});
    return true;
}

// A record re-framed still continues what it did, unless the list shows
// its beat in other framings too: then nothing tells which it was.
bool reframe(Work& w)
{
    int at = 0;
    std::string to;
    if (!pick_framed(w, at, to))
        return false;
    Item& item = w.items[static_cast<size_t>(at)];
    // Asked before the new framing is set, as the question is how the beat stood in the list until
    // now. The sources stay, so the old record remains an allowed answer.
    if (beat_framings(w, at).size() > 1)
        item.truth.continues = false;
    set_framing(w.kind(), item.record, to);
    return true;
}

bool reverse_framings(Work& w)
{
    std::vector<std::pair<int, int>> runs;  // [first, end)
    // Gathers stretches of neighbours that show one beat, each with a framing. The next stretch
    // starts where the last one ended, so they never overlap.
    for (int i = 0; i < w.size();) {
        const std::string beat = beat_of(w.kind(), w.items[static_cast<size_t>(i)].record);
        int end = i + 1;
        while (end < w.size() && !framing_of(w.kind(), w.items[static_cast<size_t>(end)].record).empty() &&
               beat_of(w.kind(), w.items[static_cast<size_t>(end)].record) == beat)
            ++end;
        if (end - i >= 2 && !framing_of(w.kind(), w.items[static_cast<size_t>(i)].record).empty())
            runs.emplace_back(i, end);
        i = end;
    }
    if (runs.empty())
        return false;
    const auto [first, end] = runs[static_cast<size_t>(below(w.rng, static_cast<int>(runs.size())))];
    // 远景, 中景, 近景 become 近景, 中景, 远景; each record takes its truth along and is still to be found.
    std::reverse(w.items.begin() + first, w.items.begin() + end);
    return true;
}

// --- synonyms and renames ------------------------------------------------------------------------

std::string replaced_all(std::string text, const std::string& word, const std::string& by)
{
    // Goes on behind the inserted text, so a replacement that holds the word itself is not
    // replaced again without end. `word` must not be empty.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
        text.replace(at, word.size(), by);
    return text;
}

// The synonyms a text says the word of.
std::vector<const Synonym*> synonyms_in(const std::string& text)
{
    // In the order of the table, as pointers into it.
    std::vector<const Synonym*> out;
    for (const Synonym& s : SYNONYMS) {
        if (has(text, s.word))
            out.push_back(&s);
    }
    return out;
}

// Most words given their synonyms (each word of the vocabulary three times
// in five), two clauses trading places and a
// function word changed, as an LLM rewords; a text without such words is
// reworded lightly.
std::string reword_most(Rng& rng, std::string text)
{
    const std::vector<const Synonym*> found = synonyms_in(text);
    if (found.empty())
        return reword_lightly(rng, std::move(text));
    bool changed = false;
    for (const Synonym* s : found) {
        if (chance(rng, 60)) {
            text = replaced_all(text, s->word, s->other);
            changed = true;
        }
    }
    // When no draw hit, the first word found is replaced after all, so at least one synonym gets
    // in.
    if (!changed)
        text = replaced_all(text, found.front()->word, found.front()->other);
    // Cut after the replacing. "近景，柴房，张三低头擦刀，烛光摇曳" may end as "近景，张三垂首拭刀，堆柴之小屋，烛光摇曳": two
    // synonyms, clauses two and three swapped, and 的 turned into 之.
    std::vector<std::string> clauses = clauses_of(text);
    if (clauses.size() >= 2) {
        const size_t at = static_cast<size_t>(below(rng, static_cast<int>(clauses.size()) - 1));
        std::swap(clauses[at], clauses[at + 1]);
        text = joined(clauses, COMMA);
    }
    return change_function_word(rng, std::move(text));
}

// One word of a record given its synonym wherever its prompts say it; a
// record without such words is reworded lightly.
void one_synonym(Rng& rng, Kind kind, Json& record)
{
    const std::vector<const char*>& keys = traits(kind).prompts;
    // The prompts are searched as one text, so the word is chosen for the record and then replaced
    // in its image and its video prompt alike. A prompt that does not say it stays as it was.
    std::string all;
    for (const char* key : keys)
        all += text_of(record, key) + "\n";
    const std::vector<const Synonym*> found = synonyms_in(all);
    const Synonym* chosen =
        found.empty() ? nullptr : found[static_cast<size_t>(below(rng, static_cast<int>(found.size())))];
    for (const char* key : keys) {
        const auto it = record.find(key);
        if (it == record.end() || !it->is_string() || it->get<std::string>().empty())
            continue;
        *it = chosen ? replaced_all(it->get<std::string>(), chosen->word, chosen->other)
                     : reword_lightly(rng, it->get<std::string>());
    }
}

bool synonyms(Work& w)
{
    for (Item& item : w.items)
        one_synonym(w.rng, w.kind(), item.record);
    return true;
}

// Every string a record holds (but paths) with `name` as `by`.
void rename_in(Json& value, const std::string& name, const std::string& by)
{
    if (value.is_string()) {
        value = replaced_all(value.get<std::string>(), name, by);
    } else if (value.is_array()) {
        for (Json& item : value)
            rename_in(item, name, by);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            // Paths still name the person as before, as renaming someone in the text does not
            // rename files. Keys themselves are not changed either.
            if (key.size() < 4 || key.compare(key.size() - 4, 4, "path") != 0)
                rename_in(it.value(), name, by);
        }
    }
}

// A person of the storyboard renamed in every place: role lists, lines,
// passages and prompts; one character of the name, or the whole of it.
bool rename_person(Work& w)
{
    std::vector<int> named;
    std::set<std::string> said;
    for (const Item& item : w.items) {
        // The whole record as text, so a person counts as named wherever they appear: roles,
        // lines, passage or prompts.
        const std::string all = item.record.dump();
        for (size_t p = 0; p < std::size(PEOPLE); ++p) {
            if (has(all, PEOPLE[p]) && std::find(named.begin(), named.end(), static_cast<int>(p)) == named.end())
                named.push_back(static_cast<int>(p));
        }
        said.insert(all);
    }
    if (named.empty())
        return false;
    const int person = named[static_cast<size_t>(below(w.rng, static_cast<int>(named.size())))];
    // Same index as in PEOPLE. This stands unless a wholly different name is drawn below.
    std::string by = ONE_CHARACTER_OTHER[person];
    if (chance(w.rng, 50)) {
        std::vector<std::string> free;
        for (const char* name : OTHER_NAMES) {
            // A name that already occurs anywhere in the list is left out, or two people would
            // become one.
            if (std::none_of(said.begin(), said.end(), [name](const std::string& a) { return has(a, name); }))
                free.push_back(name);
        }
        if (!free.empty())
            by = free[static_cast<size_t>(below(w.rng, static_cast<int>(free.size())))];
    }
    // Only the new list is changed; the old one keeps the old name. The truths stay, so all the
    // records are still to be found.
    for (Item& item : w.items)
        rename_in(item.record, PEOPLE[person], by);
    return true;
}

bool thin_takes_deleted_name(Work& w)
{
    std::vector<int> thin;
    std::vector<int> full;
    for (int i = 0; i < w.size(); ++i)
        (is_thin(w.items[static_cast<size_t>(i)].record) ? thin : full).push_back(i);
    if (thin.empty() || full.empty())
        return false;
    // The thin character takes the name of a full one that is then deleted. Its truth still points
    // to its own old record, so the name now leads to the wrong one.
    const int heir = thin[static_cast<size_t>(below(w.rng, static_cast<int>(thin.size())))];
    const int dead = full[static_cast<size_t>(below(w.rng, static_cast<int>(full.size())))];
    // The name must be copied before the removal, which moves the places of the records behind it.
    w.items[static_cast<size_t>(heir)].record["name"] = text_of(w.items[static_cast<size_t>(dead)].record, "name");
    w.remove(dead);
    return true;
}

void number_by_place(Work& w)
{
    // Without a number key the loop does not run at all, and the list stays as it is.
    const char* key = traits(w.kind()).number_key;
    for (int i = 0; key && i < w.size(); ++i)
        w.items[static_cast<size_t>(i)].record[key] = number_at(w.setting, i);
}

bool apply(Work& w, Step step, const std::string& phrase)
{
    // Each case hands back whether the step found something to work on; false makes make_edit drop
    // the list and draw another.
    switch (step) {
    case Step::Swap:
        return swap_two(w);
    case Step::Rotate:
        return rotate_three(w);
    case Step::MoveBlock:
        return move_block(w);
    case Step::Delete:
        return delete_some(w);
    case Step::Insert:
        return insert_some(w, false);
    case Step::InsertTop:
        return insert_some(w, true);
    case Step::Replace:
        return replace_one(w);
    case Step::Split:
        return split_one(w);
    case Step::Merge:
        return merge_two(w);
    case Step::LightReword:
        return rewrite_prompts(w, false, [&w](const std::string& t) {
            // A camera move many shots say is reworded now and then, as an LLM does.
            return w.kind() == Kind::Shots && code_points(t) <= 6 && chance(w.rng, 50) ? t : reword_lightly(w.rng, t);
        });
    case Step::HeavyPolish:
        return rewrite_prompts(w, false, [&w](const std::string& t) { return polish_heavily(w.rng, t); });
    case Step::AppendPhrase:
        // All prompts of the edit get the same phrase, so it makes the records more alike instead
        // of telling them apart.
        return rewrite_prompts(w, true, [&phrase](const std::string& t) { return appended(t, phrase); });
    case Step::PasteCopy:
        return paste_copy(w);
    case Step::Rename:
        return rename_some(w);
    case Step::ThinTakesDeletedName:
        return thin_takes_deleted_name(w);
    case Step::Renumber:
        number_by_place(w);
        return true;
    case Step::NewFraming:
        return add_new_framing(w);
    case Step::CopyReframe:
        return copy_reframe(w);
    case Step::Reframe:
        return reframe(w);
    case Step::ReverseFramings:
        return reverse_framings(w);
    case Step::Synonyms:
        return synonyms(w);
    case Step::RewordMost:
        return rewrite_prompts(w, false, [&w](const std::string& t) { return reword_most(w.rng, t); });
    case Step::RenamePerson:
        return rename_person(w);
    case Step::PolishImage:
        return rewrite_prompts(w, true, [&w](const std::string& t) { return polish_heavily(w.rng, t); });
    }
    return false;
}

// Numbers as a list has them after earlier edits: in order, with gaps
// where shots were deleted and sub-numbers where one was added.
void number_list(Rng& rng, const Setting& s, Json& list, bool gaps)
{
    const char* key = traits(s.kind).number_key;
    if (!key)
        return;
    int next = 0;
    bool gapped = false;
    for (size_t i = 0; i < list.size(); ++i) {
        // With gaps, about one record in eight skips one to three numbers, as if shots had been
        // deleted before it.
        if (gaps && i > 0 && chance(rng, 12)) {
            next += between(rng, 1, 3);
            gapped = true;
        }
        list[i][key] = number_at(s, next++);
        // About one shot in twenty gets a sub-number of the one above, 1-03-1 after 1-03. The
        // count goes back by one, so the next shot takes the number this one would have had.
        if (gaps && s.kind == Kind::Shots && i > 0 && chance(rng, 5)) {
            list[i][key] = list[i - 1][key].get<std::string>() + "-1";
            --next;
            gapped = true;
        }
    }
    // If chance made no gap, the last record is moved on: three shots are then 1-01, 1-02 and
    // 1-05. A step that only renumbers thus has something to change.
    if (gaps && !gapped && !list.empty())
        list.back()[key] = number_at(s, next + 1);
}

const char* step_name(Step step)
{
    // In the order of the enumerators of Step. Shape names are built from these words, and
    // shape_named looks them up, so a changed word breaks the calls that name a shape.
    static const char* const names[] = {
        "swap",         "rotate",        "move-block",    "delete",      "insert",
        "insert-top",   "replace",       "split",         "merge",       "light-reword",
        "heavy-polish", "append-phrase", "paste-copy",    "rename",      "thin-takes-deleted-name",
        "renumber",     "new-framing",   "copy-reframe",  "reframe",     "reverse-framings",
        "synonyms",     "reword-most",   "rename-person", "polish-image"};
    return names[static_cast<size_t>(step)];
}

Edit finish(Work& w, Edit edit)
{
    // A new record that says all a continuing one says (a copy pasted and
    // left as it was) cannot be told from it: it may take its old record,
    // one of the two left new.
    std::map<std::string, const Truth*> continuing;
    for (const Item& item : w.items) {
        // Of several continuing records that say the same, the first one's truth is kept; emplace
        // leaves an existing entry alone.
        if (item.truth.continues)
            continuing.emplace(content_of(item.record), &item.truth);
    }
    for (Item& item : w.items) {
        // Records that already have sources, such as variants of deleted ones, keep theirs.
        if (!item.truth.sources.empty())
            continue;
        const auto same = continuing.find(content_of(item.record));
        if (same != continuing.end())
            item.truth.sources = same->second->sources;
    }
    // Empties the Work, so nothing may be read from it afterwards. The pointers gathered above are
    // no longer needed by now.
    edit.before = std::move(w.before);
    edit.after = Json::array();
    for (Item& item : w.items) {
        // Record and truth are added side by side, so truth[n] belongs to after[n]; judge relies
        // on that.
        edit.after.push_back(std::move(item.record));
        edit.truth.push_back(std::move(item.truth));
    }
    return edit;
}

// --- telling what went wrong ---------------------------------------------------------------------

std::string describe(Kind kind, const Json& record)
{
    std::string out;
    for (const char* key : traits(kind).shown) {
        const auto it = record.find(key);
        if (it == record.end())
            continue;
        std::string text;
        if (it->is_string()) {
            text = it->get<std::string>();
        } else if (it->is_array()) {
            std::vector<std::string> parts;
            // Of set-ups the prompts are shown, of other objects their spoken lines, and anything
            // else as it is written in JSON.
            for (const Json& item : *it)
                parts.push_back(item.is_object()
                                    ? text_of(item, key == std::string("camera_setups") ? "prompt" : "ch_speech")
                                    : item.dump());
            text = joined(parts, " / ");
        } else {
            text = it->dump();
        }
        out += std::string(out.empty() ? "" : "  ") + key + "「" + text + "」";
    }
    return out.empty() ? "(blank)" : out;
}

std::string listed(const std::vector<int>& places)
{
    std::string out;
    // {2, 5} reads "old[2] or old[5]".
    for (const int p : places)
        out += (out.empty() ? "old[" : " or old[") + std::to_string(p) + "]";
    return out;
}

}  // namespace

const char* kind_name(Kind kind)
{
    return traits(kind).name;
}

bool Shape::applies_to(Kind kind) const
{
    // All the steps must suit the kind. What a step needs is taken from the kind's traits where
    // possible, so a kind without names, numbers or framings is excluded by itself.
    return std::all_of(steps.begin(), steps.end(), [kind](Step step) {
        switch (step) {
        case Step::Split:
        case Step::Merge:
            return kind == Kind::Shots;
        case Step::Rename:
            return traits(kind).name_key != nullptr;
        case Step::ThinTakesDeletedName:
            return kind == Kind::Characters;
        case Step::Renumber:
            return traits(kind).number_key != nullptr;
        case Step::NewFraming:
        case Step::CopyReframe:
        case Step::Reframe:
        case Step::ReverseFramings:
            return framing_key(kind) != nullptr;
        case Step::RenamePerson:
        case Step::PolishImage:
            return kind == Kind::Shots;
        default:
            return true;
        }
    });
}

double Shape::unpaired_limit() const
{
    // The share of continuing records that may be left unpaired. Harmless steps keep it at 1
    // percent, one step of the harder group raises it to 5, and a single other step sets no limit
    // at all, given as -1: swap+light-reword has 0.01, reframe+swap+renumber 0.05, replace+swap
    // -1.
    double limit = 0.01;
    for (const Step step : steps) {
        switch (step) {
        case Step::Swap:
        case Step::Rotate:
        case Step::MoveBlock:
        case Step::LightReword:
        case Step::AppendPhrase:
        case Step::Renumber:
        case Step::Rename:
        case Step::RenamePerson:
        case Step::Synonyms:
        case Step::ReverseFramings:
            break;
        // Another framing beside a shot reworded otherwise may not be told
        // from it: where the two cannot be told, neither pairs.
        case Step::NewFraming:
        case Step::CopyReframe:
        case Step::Reframe:
        case Step::RewordMost:
        case Step::HeavyPolish:
        case Step::PolishImage:
            limit = std::max(limit, 0.05);
            break;
        default:
            return -1.0;
        }
    }
    return limit;
}

int Shape::min_length() const
{
    int least = 1;
    int removed = 0;  // records the earlier steps may have taken away
    for (const Step step : steps) {
        // Three for rotating or moving a block, two where a pair is needed, one for the rest. It
        // mirrors the checks with which those steps begin.
        const int needs = step == Step::Rotate || step == Step::MoveBlock ? 3
                          : step == Step::Swap || step == Step::Delete || step == Step::Merge ||
                                  step == Step::ThinTakesDeletedName || step == Step::ReverseFramings
                              ? 2
                              : 1;
        // For delete+heavy-polish the first step needs two records and the second one, plus the
        // one taken away: two in all.
        least = std::max(least, needs + removed);
        // One per step is enough even though a deletion may take several: it leaves at least three
        // of a longer list, and no step needs more than three.
        if (step == Step::Delete || step == Step::Merge || step == Step::ThinTakesDeletedName)
            ++removed;
    }
    return least;
}

const std::vector<Shape>& shapes()
{
    using S = Step;
    // The order counts: plan walks through the shapes in it, and Tally keeps its sums by the
    // position of a shape in the resulting list.
    static const std::vector<std::vector<Step>> table = {
        // One step each; numbers kept by their records.
        {S::Swap},
        {S::Rotate},
        {S::MoveBlock},
        {S::Delete},
        {S::Insert},
        {S::InsertTop},
        {S::Replace},
        {S::Split},
        {S::Merge},
        {S::LightReword},
        {S::HeavyPolish},
        {S::AppendPhrase},
        {S::PasteCopy},
        {S::Rename},
        {S::ThinTakesDeletedName},
        {S::Renumber},
        // The same, numbers made again from the places.
        {S::Swap, S::Renumber},
        {S::Rotate, S::Renumber},
        {S::MoveBlock, S::Renumber},
        {S::Delete, S::Renumber},
        {S::Insert, S::Renumber},
        {S::InsertTop, S::Renumber},
        {S::Replace, S::Renumber},
        {S::Split, S::Renumber},
        {S::Merge, S::Renumber},
        {S::PasteCopy, S::Renumber},
        // Combinations where every record is still found.
        {S::Swap, S::LightReword},
        {S::Rotate, S::AppendPhrase},
        {S::LightReword, S::Renumber},
        {S::AppendPhrase, S::Renumber},
        {S::LightReword, S::AppendPhrase, S::Renumber},
        {S::MoveBlock, S::LightReword, S::Renumber},
        {S::Swap, S::Rotate, S::MoveBlock, S::LightReword, S::Renumber},
        // Combinations with records new, gone, cut or rewritten past a light reword.
        {S::Swap, S::LightReword, S::InsertTop},
        {S::Swap, S::LightReword, S::InsertTop, S::Renumber},
        {S::Delete, S::Insert, S::LightReword},
        {S::Replace, S::Swap},
        {S::Replace, S::LightReword, S::Renumber},
        {S::Swap, S::HeavyPolish},
        {S::MoveBlock, S::HeavyPolish, S::Renumber},
        {S::Delete, S::HeavyPolish},
        {S::Split, S::LightReword, S::Renumber},
        {S::Merge, S::AppendPhrase, S::Renumber},
        {S::Split, S::Merge, S::Renumber},
        {S::LightReword, S::PasteCopy, S::Renumber},
        {S::Rename, S::Swap},
        {S::Rename, S::LightReword},
        {S::Rename, S::Delete, S::Insert},
        {S::ThinTakesDeletedName, S::Swap},
        // The hard ones: another framing of a kept shot beside it, a shot
        // re-framed, an LLM's synonyms, a person renamed everywhere, a
        // polish of one field or all.
        {S::NewFraming},
        {S::CopyReframe},
        {S::Reframe},
        {S::ReverseFramings},
        {S::Synonyms},
        {S::RewordMost},
        {S::RenamePerson},
        {S::PolishImage},
        {S::NewFraming, S::LightReword},
        {S::NewFraming, S::Synonyms, S::Renumber},
        {S::CopyReframe, S::Renumber},
        {S::CopyReframe, S::LightReword},
        {S::Reframe, S::Swap, S::Renumber},
        {S::ReverseFramings, S::LightReword, S::Renumber},
        {S::Synonyms, S::MoveBlock, S::Renumber},
        {S::InsertTop, S::Swap, S::Synonyms},
        {S::RewordMost, S::Renumber},
        {S::InsertTop, S::Swap, S::RewordMost},
        {S::RenamePerson, S::LightReword},
        {S::RenamePerson, S::Swap, S::Renumber},
        {S::RenamePerson, S::Synonyms},
        {S::HeavyPolish, S::InsertTop},
        {S::PolishImage, S::InsertTop, S::Renumber},
        {S::PolishImage, S::Swap},
    };
    // Built once and never changed afterwards, so references and pointers to a shape, as plan
    // hands them out, stay valid.
    static const std::vector<Shape> all = [] {
        std::vector<Shape> out;
        for (const std::vector<Step>& steps : table) {
            Shape shape;
            shape.steps = steps;
            // The steps' names joined by "+", as in swap+light-reword. The names serve as keys, so
            // no two rows of the table may be the same.
            for (const Step step : steps)
                shape.name += (shape.name.empty() ? "" : "+") + std::string(step_name(step));
            out.push_back(std::move(shape));
        }
        return out;
    }();
    return all;
}

const Shape& shape_named(const std::string& name)
{
    for (const Shape& shape : shapes()) {
        if (shape.name == name)
            return shape;
    }
    // An unknown name throws, so a misspelt shape in a test does not pass as an edit of nothing.
    throw std::invalid_argument("pairing_truth: no shape " + name);
}

Edit make_edit(Kind kind, const Shape& shape, std::uint32_t seed, int length)
{
    // Raised before anything else, and the raised value is what the edit records as its length.
    length = std::max(length, shape.min_length());
    Rng rng(seed);
    // A list on which a step finds nothing to do (no shot to split among
    // blank ones, no beat told in several framings) is drawn again, from
    // the same generator, and longer after a while.
    for (int attempt = 0; attempt < 40; ++attempt) {
        Setting setting = setting_for(rng, kind);
        // From the twentieth attempt on the list grows: by 40 records first and by 78 in the last
        // attempt.
        Json list = make_list(rng, setting, attempt < 20 ? length : length + 2 * attempt);
        // Renumbering alone changes nothing on a list numbered in order.
        const bool renumber_only = shape.steps.size() == 1 && shape.steps[0] == Step::Renumber;
        number_list(rng, setting, list, renumber_only || chance(rng, 25));
        Work w(rng, setting, std::move(list));
        // Drawn for all shapes, also those that append nothing, so the draws after it do not
        // depend on the steps.
        const std::string phrase = pick(rng, PHRASES);
        bool applied = true;
        // After a step that fails the later ones are not run.
        for (const Step step : shape.steps)
            applied = applied && apply(w, step, phrase);
        if (!applied)
            continue;
        Edit edit;
        edit.kind = kind;
        edit.shape = shape.name;
        edit.seed = seed;
        edit.length = length;
        // The call that makes this edit again. The attempts all run on one generator started from
        // the seed, so the same call repeats the dropped lists too and ends at the same one.
        edit.made_by = std::string("make_edit(") + traits(kind).code + ", shape_named(\"" + shape.name + "\"), " +
                       std::to_string(seed) + ", " + std::to_string(length) + ")";
        return finish(w, std::move(edit));
    }
    // Forty lists in a row gave a step nothing to do: the shape does not fit the kind, or hardly
    // ever finds its case.
    throw std::runtime_error("pairing_truth: " + shape.name + " found nothing to edit");
}

namespace {

int pick_length(Kind kind, Rng& rng, Sizes sizes)
{
    const int roll = below(rng, 1000);
    if (sizes == Sizes::Test) {
        // For tests most lists are short: 80 percent have 5 to 14 shots or 5 to 8 resources. Half
        // a percent are long, 56 to 196 shots or 32 to 112 resources.
        const int most = kind == Kind::Shots ? 14 : 8;
        if (roll < 100)
            return between(rng, 1, 4);
        if (roll < 900)
            return between(rng, 5, most);
        if (roll < 995)
            return between(rng, most + 1, 3 * most);
        return between(rng, 4 * most, 14 * most);
    }
    // The other sizes reach further: 70 percent of the storyboards have 5 to 60 shots and 5
    // percent 151 to 300, while resource lists end at 40.
    if (kind == Kind::Shots) {
        if (roll < 80)
            return between(rng, 1, 4);
        if (roll < 780)
            return between(rng, 5, 60);
        if (roll < 950)
            return between(rng, 61, 150);
        return between(rng, 151, 300);
    }
    if (roll < 100)
        return between(rng, 1, 2);
    if (roll < 800)
        return between(rng, 3, 15);
    return between(rng, 16, 40);
}

}  // namespace

std::vector<Planned> plan(std::uint32_t seed, int edits, Sizes sizes)
{
    // Each kind with each shape that suits it, in a fixed order.
    std::vector<std::pair<Kind, const Shape*>> cases;
    for (const Kind kind : KINDS) {
        for (const Shape& shape : shapes()) {
            if (shape.applies_to(kind))
                cases.emplace_back(kind, &shape);
        }
    }
    // Storyboards are what is rewritten most: twice as many of them.
    for (const Shape& shape : shapes()) {
        if (shape.applies_to(Kind::Shots))
            cases.emplace_back(Kind::Shots, &shape);
    }
    std::vector<Planned> out;
    for (int i = 0; i < edits; ++i) {
        // Goes round the cases, so as many edits as there are cases cover each of them once; with
        // fewer, the cases at the end are not met.
        const auto& [kind, shape] = cases[static_cast<size_t>(i) % cases.size()];
        // mix never maps two inputs to one output, so within a plan no two edits share a seed, and
        // plans from neighbouring seeds do not simply repeat each other shifted by one.
        const std::uint32_t edit_seed = mix(seed ^ mix(static_cast<std::uint32_t>(i) + 1));
        // The length has a generator of its own, since make_edit starts anew from edit_seed and
        // its first draws would otherwise be tied to the length.
        Rng rng(mix(edit_seed ^ 0x5bd1e995U));
        out.push_back({kind, shape, edit_seed, pick_length(kind, rng, sizes)});
    }
    return out;
}

Edit make_edit(const Planned& planned)
{
    return make_edit(planned.kind, *planned.shape, planned.seed, planned.length);
}

Edit make_long_edit(LongEdit which, int shots, int count, std::uint32_t seed, LongReword reword)
{
    Rng rng(seed);
    Setting setting = shots_setting(rng);
    // Set after the draws, so the setting takes as many draws as any other. Without passages, and
    // with changing places, a shot is told by its prompts, people and lines.
    setting.passages = false;
    setting.one_place = false;
    Json list = make_shots(rng, setting, shots);
    number_list(rng, setting, list, false);
    Work w(rng, setting, std::move(list));
    // The three tables are read with the value of LongReword, so they must stand in its order.
    static const Step rewordings[] = {Step::LightReword, Step::Synonyms, Step::RewordMost};
    static const char* const reword_names[] = {"light-reword", "synonyms", "reword-most"};
    static const char* const reword_codes[] = {"Light", "Synonym", "Most"};
    const char* name = "";
    switch (which) {
    case LongEdit::Reversed:
        std::reverse(w.items.begin(), w.items.end());
        name = "reversed";
        break;
    case LongEdit::LastToFront:
        // `count` must not exceed the number of shots, as the run starts that many from the end.
        move_run(w, w.size() - count, count, 0);
        name = "last-to-front";
        break;
    case LongEdit::InsertedAtTop:
        // Inserted before the rewording below, so the new shots are reworded like the rest and
        // their wording does not give them away.
        for (int i = 0; i < count; ++i)
            w.insert_fresh(i);
        name = "inserted-at-top";
        break;
    }
    // The whole list reworded as an LLM rewrites it, new shots among them.
    apply(w, rewordings[static_cast<int>(reword)], "");
    // All numbers now follow the new places, so nearly each moved shot carries a number that was
    // another's.
    number_by_place(w);
    Edit edit;
    edit.kind = Kind::Shots;
    // This is no name from shapes(): a Tally counts such an edit under its kind and in the total,
    // but in no shape's row.
    edit.shape = std::string(reword_names[static_cast<int>(reword)]) + "+" + name + "+renumber";
    edit.seed = seed;
    edit.length = shots;
    edit.made_by = "make_long_edit(LongEdit::" +
                   std::string(which == LongEdit::Reversed      ? "Reversed"
                               : which == LongEdit::LastToFront ? "LastToFront"
                                                                : "InsertedAtTop") +
                   ", " + std::to_string(shots) + ", " + std::to_string(count) + ", " + std::to_string(seed) +
                   ", LongReword::" + reword_codes[static_cast<int>(reword)] + ")";
    return finish(w, std::move(edit));
}

Edit make_uniform_edit(int shots, int inserted, std::uint32_t seed)
{
    Rng rng(seed);
    Setting setting = shots_setting(rng);
    setting.one_place = true;
    // The drawn cast is replaced by exactly four people, which keeps the shots of the one place
    // much alike whatever the seed.
    setting.cast.clear();
    while (setting.cast.size() < 4) {
        const int p = below(rng, static_cast<int>(std::size(PEOPLE)));
        if (std::find(setting.cast.begin(), setting.cast.end(), p) == setting.cast.end())
            setting.cast.push_back(p);
    }
    Json list = make_shots(rng, setting, shots);
    number_list(rng, setting, list, false);
    Work w(rng, setting, std::move(list));
    // One word before every action, in the prompts and nowhere else.
    rewrite_prompts(w, false, [&rng](std::string text) {
        // Only the first action found gets the word. Camera moves and views of the place have none
        // and stay as they are.
        for (const Action& a : ACTIONS) {
            const size_t at = text.find(a.shown);
            if (at != std::string::npos)
                return text.insert(at, pick(rng, ADVERBS));
        }
        return text;
    });
    // Inserted after the rewriting, so the new shots lack the extra word that the kept ones have
    // before their action.
    for (int i = 0; i < inserted; ++i)
        w.insert_fresh(i);
    number_by_place(w);
    Edit edit;
    edit.kind = Kind::Shots;
    edit.shape = "one-place+word-before-action+insert-top+renumber";
    edit.seed = seed;
    edit.length = shots;
    edit.made_by = "make_uniform_edit(" + std::to_string(shots) + ", " + std::to_string(inserted) + ", " +
                   std::to_string(seed) + ")";
    return finish(w, std::move(edit));
}

std::vector<int> pair_edit(const Edit& edit)
{
    // The answer has one entry for each new record: the index of its old one, or a negative number
    // for none, as judge reads it. Set-ups have no document kind of their own and are compared
    // through setup_identity.
    switch (edit.kind) {
    case Kind::Shots:
        return rewritten_source(KIND_STORYBOARD, edit.before, edit.after);
    case Kind::Characters:
        return rewritten_source(KIND_CHARACTER, edit.before, edit.after);
    case Kind::Props:
        return rewritten_source(KIND_PROP, edit.before, edit.after);
    case Kind::Scenes:
        return rewritten_source(KIND_SCENE, edit.before, edit.after);
    case Kind::SetUps:
        return rewritten_source(edit.before, edit.after, setup_identity);
    }
    return {};
}

Figures& Figures::operator+=(const Figures& other)
{
    edits += other.edits;
    records += other.records;
    continuing += other.continuing;
    wrong += other.wrong;
    unpaired += other.unpaired;
    pairing_ms += other.pairing_ms;
    return *this;
}

double Figures::unpaired_share() const
{
    // Measured against the records that had to be found and not against all; 0 when there were
    // none, which avoids a division by zero.
    return continuing > 0 ? static_cast<double>(unpaired) / static_cast<double>(continuing) : 0.0;
}

Verdict judge(const Edit& edit, const std::vector<int>& source)
{
    Verdict verdict;
    Figures& f = verdict.figures;
    f.edits = 1;
    f.records = static_cast<long long>(edit.after.size());
    const int olds = static_cast<int>(edit.before.size());
    const std::string head = std::string(kind_name(edit.kind)) + ", " + edit.shape + " (" + edit.made_by + "): ";
    // An answer of the wrong length cannot be assigned to records, so all of them count as wrong
    // under a single message.
    if (source.size() != edit.after.size()) {
        f.wrong = f.records;
        verdict.wrong.push_back(head + "the pairing answered for " + std::to_string(source.size()) + " of " +
                                std::to_string(edit.after.size()) + " records");
        return verdict;
    }
    // What each old record says, read once a pair is not the truth itself.
    std::vector<std::string> contents;
    const auto content = [&](int o) -> const std::string& {
        if (contents.empty()) {
            for (const Json& r : edit.before)
                contents.push_back(content_of(r));
        }
        return contents[static_cast<size_t>(o)];
    };
    // For each old record the new one that rightly took it, -1 while none has. Wrong pairs are not
    // entered, so they do not block the right one.
    std::vector<int> taken_by(static_cast<size_t>(olds), -1);
    std::vector<size_t> left;  // continuing records left unpaired
    // An old record and, where there are any, its twins: the pairing may take any of them.
    const auto old_text = [&](int o) {
        std::vector<int> twins;
        for (int other = 0; other < olds; ++other) {
            if (other != o && content(other) == content(o))
                twins.push_back(other);
        }
        return "\n    old[" + std::to_string(o) + "] " + describe(edit.kind, edit.before[static_cast<size_t>(o)]) +
               (twins.empty() ? "" : "\n      (alike in everything to " + listed(twins) + ")");
    };
    // The truth in words for a message: new, continuing, or free to go either way, with the old
    // records in question written out.
    const auto truth_text = [&](const Truth& t) {
        if (t.sources.empty())
            return std::string("it is new to the list");
        std::string text = t.continues ? "it continues " + listed(t.sources)
                                       : "it may be paired with " + listed(t.sources) + ", or with none";
        for (const int o : t.sources)
            text += old_text(o);
        return text;
    };
    for (size_t n = 0; n < edit.after.size(); ++n) {
        const Truth& t = edit.truth[n];
        const int s = source[n];
        const std::string new_text = "\n    new[" + std::to_string(n) + "] " + describe(edit.kind, edit.after[n]);
        if (t.continues)
            ++f.continuing;
        if (s < 0) {
            // Set aside and not counted yet: whether it is a loss depends on pairs that come later
            // in the list.
            if (t.continues)
                left.push_back(n);
            continue;
        }
        // Must come before any look at contents or taken_by, which this index would overrun.
        if (s >= olds) {
            ++f.wrong;
            verdict.wrong.push_back(head + "new[" + std::to_string(n) + "] was paired with old[" + std::to_string(s) +
                                    "], past the end of the old list" + new_text);
            continue;
        }
        // Right is a source itself or an old record that says exactly the same, since nothing
        // could tell those two apart.
        const bool may =
            std::any_of(t.sources.begin(), t.sources.end(), [&](int o) { return o == s || content(o) == content(s); });
        const int earlier = taken_by[static_cast<size_t>(s)];
        // Each old record goes to one new record only. A second one that claims it is wrong, even
        // where its truth would allow the pair.
        if (may && earlier < 0) {
            taken_by[static_cast<size_t>(s)] = static_cast<int>(n);
            continue;
        }
        // A continuing record paired wrongly counts here and not among the unpaired as well.
        ++f.wrong;
        std::string why = may ? "which new[" + std::to_string(earlier) + "] continues already" : truth_text(t);
        verdict.wrong.push_back(head + "new[" + std::to_string(n) + "] was paired with old[" + std::to_string(s) +
                                "], but " + why + new_text + old_text(s));
    }
    // A record whose source went to a record identical to it (a copy
    // pasted beside it) lost nothing.
    for (const size_t n : left) {
        const Truth& t = edit.truth[n];
        // With a copy beside its original both say the same and only one can have the old record.
        // If the one that took it equals this one, the pairing did all that was possible.
        const bool twin_took_it = std::any_of(t.sources.begin(), t.sources.end(), [&](int o) {
            const int m = taken_by[static_cast<size_t>(o)];
            return m >= 0 && content_of(edit.after[static_cast<size_t>(m)]) == content_of(edit.after[n]);
        });
        if (twin_took_it)
            continue;
        ++f.unpaired;
        verdict.unpaired.push_back(head + "new[" + std::to_string(n) + "] was left unpaired, but " + truth_text(t) +
                                   "\n    new[" + std::to_string(n) + "] " + describe(edit.kind, edit.after[n]));
    }
    return verdict;
}

void Tally::add(const Edit& edit, const Figures& figures)
{
    const std::vector<Shape>& all = shapes();
    // Found by name; an edit whose shape is not in shapes() matches no row and goes into the sums
    // by kind and overall only.
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == edit.shape)
            by_shape_[i] += figures;
    }
    by_kind_[static_cast<size_t>(edit.kind)] += figures;
    total_ += figures;
}

const Figures& Tally::of_shape(const std::string& shape) const
{
    const std::vector<Shape>& all = shapes();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == shape)
            return by_shape_[i];
    }
    // Asking for a shape that does not exist is an error in the test, unlike a shape without
    // edits, which has a row of zeros.
    throw std::invalid_argument("pairing_truth: no shape " + shape);
}

std::string Tally::table(bool with_time) const
{
    std::string out;
    // Shared by the two lambdas below and written out after each use. snprintf cuts a longer line
    // off instead of running over the end.
    char line[256];
    const auto header = [&](const char* first) {
        std::snprintf(line, sizeof line, "%-58s %7s %8s %10s %6s %8s %8s%s\n", first, "edits", "records", "continuing",
                      "wrong", "unpaired", "share", with_time ? "  us/edit" : "");
        out += line;
    };
    const auto row = [&](const std::string& name, const Figures& f) {
        std::snprintf(line, sizeof line, "%-58s %7lld %8lld %10lld %6lld %8lld %7.2f%%", name.c_str(), f.edits,
                      f.records, f.continuing, f.wrong, f.unpaired, 100.0 * f.unpaired_share());
        out += line;
        if (with_time) {
            // Milliseconds times 1000 over the number of edits, so the column shows microseconds
            // per edit; without edits it shows 0.
            std::snprintf(line, sizeof line, " %8.1f",
                          f.edits > 0 ? 1000.0 * f.pairing_ms / static_cast<double>(f.edits) : 0.0);
            out += line;
        }
        out += "\n";
    };
    header("shape (* at most 1% unpaired, + at most 5%)");
    const std::vector<Shape>& all = shapes();
    for (size_t i = 0; i < all.size(); ++i) {
        // Shapes without edits get no row. The mark in front comes from unpaired_limit: a star for
        // 1 percent, a plus for 5, blanks where no limit is set.
        if (by_shape_[i].edits > 0)
            row((all[i].unpaired_limit() < 0       ? "  "
                 : all[i].unpaired_limit() <= 0.01 ? "* "
                                                   : "+ ") +
                    all[i].name,
                by_shape_[i]);
    }
    // Taken from the overall sum and not from the rows above, so it includes edits whose shape has
    // no row.
    row("  all", total_);
    out += "\n";
    header("kind");
    for (const Kind kind : KINDS) {
        if (by_kind_[static_cast<size_t>(kind)].edits > 0)
            row(std::string("  ") + kind_name(kind), by_kind_[static_cast<size_t>(kind)]);
    }
    out += "share: unpaired of the continuing records\n";
    return out;
}

}  // namespace cq::pairing_truth
