/*
 * Answers the simulator's built-in requests: it builds the table that pairs a method and path
 * pattern with a handler, and the fixed data those handlers serve. Each handler gets the parsed
 * request and returns a finished reply; handlers that need memory between calls hold the shared
 * state and touch it only under its mutex. Submitting a media job returns an id, the status routes
 * turn that id back into an answer, and a finished image or video job points at the media routes
 * at the end of the table. Chat calls run through a chain of sources, from queued texts down to
 * answers derived from the prompts. Listings are computed afresh from numbers and constants, so
 * equal inputs give equal data.
 */
#include "sim_routes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cq::sim::detail {
namespace {

// Returns -1 for a character that is no hex digit; percent_decode relies on that to leave a
// malformed escape as it stands.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whole numbers from the query, with a default and bounds.
int query_int(const Request& req, const char* name, int def, int lo, int hi)
{
    // With bounds 1 to 100, "500" becomes 100 and "-3" becomes 1. Text that does not start with a
    // number, or one too large for an int, makes std::stoi throw and yields the default instead of
    // a bound. Trailing characters are ignored, so "12abc" counts as 12.
    const auto v = req.query_value(name);
    if (!v)
        return def;
    try {
        return std::clamp(std::stoi(*v), lo, hi);
    } catch (const std::exception&) {
        return def;
    }
}

// A stable 32-hex id derived from a number.
std::string hex_id(unsigned long long n)
{
    // The multiplier is odd and the arithmetic wraps at 64 bits, so different numbers give
    // different x. The first 16 digits alone are therefore unique, which lets a caller shorten the
    // id to 16 digits or more.
    unsigned long long x = n * 0x9E3779B97F4A7C15ull + 0x1234567ull;
    // Two 16-digit halves and the closing NUL fill exactly 33 bytes.
    char buf[33];
    unsigned long long y = x ^ (x >> 29) ^ 0xC2B2AE3D27D4EB4Full;
    std::snprintf(buf, sizeof buf, "%016llx%016llx", x, y);
    return buf;
}

// The model catalogue: id, categories, display name, description, prices.
struct ModelRow {
    const char* id;
    // Must hold at least one entry: the price list takes the first one as the model's category,
    // while the model list sends them all.
    std::vector<const char*> categories;
    const char* display_name;
    const char* description;
    // In tokens for the llm rows; 0 for the image, video and speech rows, where it has no meaning.
    int context_length;
    bool supports_image;
    // Both prices are in credits per `unit`; the price list names that currency itself.
    double input_price;
    double output_price;
    const char* unit;
};

const std::vector<ModelRow>& catalogue()
{
    // Built once, at the first call, and shared read-only by the server threads. The row order is
    // the order in which clients see the models.
    static const std::vector<ModelRow> rows = {
        {"nano-banana-2-lite", {"image"}, "Nano Banana 2 Lite", "轻量图片生成模型", 0, true, 30, 30, "1 image"},
        {"nano-banana-2", {"image"}, "Nano Banana 2", "图片生成与编辑", 0, true, 50, 50, "1 image"},
        {"nano-banana-pro", {"image"}, "Nano Banana Pro", "高质量图片生成", 0, true, 120, 120, "1 image"},
        {"gpt-image-2", {"image"}, "GPT Image 2", "图片生成，支持多种质量档位", 0, true, 80, 80, "1 image"},
        {"grok-image", {"image"}, "Grok Image", "图片生成", 0, true, 40, 40, "1 image"},
        {"google/gemini-3.7-flash",
         {"llm"},
         "Gemini 3.7 Flash",
         "支持图片输入的多模态模型",
         1048576,
         true,
         2.5,
         10,
         "1M tokens"},
        {"qwen/qwen3.8-max", {"llm"}, "Qwen3.8 Max", "通用大模型，支持图片理解", 262144, true, 2.5, 10, "1M tokens"},
        {"deepseek/deepseek-v4-pro-0813",
         {"llm"},
         "DeepSeek V4 Pro",
         "纯文本推理模型",
         131072,
         false,
         1.5,
         6,
         "1M tokens"},
        {"z-ai/glm-5.3", {"llm"}, "GLM 5.3", "纯文本模型", 131072, false, 1, 4, "1M tokens"},
        {"x-ai/grok-4.20", {"llm"}, "Grok 4.20", "支持图片输入", 262144, true, 3, 15, "1M tokens"},
        {"MiniMax-H3", {"video"}, "MiniMax H3", "视频生成", 0, false, 300, 300, "1 video"},
        {"MiniMax-H3-Max", {"video"}, "MiniMax H3 Max", "高质量视频生成", 0, false, 600, 600, "1 video"},
        {"speech-2.8-hd", {"speech"}, "Speech 2.8 HD", "中文语音合成", 0, false, 20, 20, "1K chars"},
        {"eleven_v3", {"speech"}, "Eleven v3", "多语种语音合成", 0, false, 30, 30, "1K chars"},
    };
    return rows;
}

// Carries no prices; a client joins them from the price route by "id".
Json model_json(const ModelRow& m)
{
    // Categories go out as an array even when there is only one, unlike the single string in the
    // price list.
    Json cats = Json::array();
    for (const char* c : m.categories)
        cats.push_back(c);
    Json j = {{"id", m.id},
              {"object", "model"},
              {"owned_by", "mintway"},
              {"category", cats},
              {"display_name", m.display_name},
              {"description", m.description},
              {"context_length", m.context_length},
              {"supports_image", m.supports_image}};
    return j;
}

bool in_categories(const ModelRow& m, const std::vector<std::string>& wanted)
{
    // No category in the query means no filter. Otherwise one match is enough, so
    // category=image&category=video lists the models of both kinds, and an unknown category gives
    // an empty list, not an error.
    if (wanted.empty())
        return true;
    for (const char* c : m.categories)
        if (std::find(wanted.begin(), wanted.end(), c) != wanted.end())
            return true;
    return false;
}

Json models(const Request& req)
{
    Json out = Json::array();
    const auto wanted = req.query_values("category");
    for (const auto& m : catalogue())
        if (in_categories(m, wanted))
            out.push_back(model_json(m));
    return out;
}

Json prices(const Request& req)
{
    Json out = Json::array();
    const auto wanted = req.query_values("category");
    for (const auto& m : catalogue()) {
        if (!in_categories(m, wanted))
            continue;
        out.push_back({{"id", m.id},
                       {"display_name", m.display_name},
                       {"category", m.categories.front()},
                       {"input_price", m.input_price},
                       {"output_price", m.output_price},
                       {"unit", m.unit},
                       {"currency", "credits"},
                       {"available", true}});
    }
    return out;
}

// Transaction n (1 = oldest). Every seventh one is a recharge.
Json transaction(int n, double balance_after)
{
    // So 1, 8, 15 and so on are recharges of 1000. The rest cost between 2.5 and 12.5 credits:
    // number 2 costs (2 + 1) * 2.5 = 7.5, number 5 costs (0 + 1) * 2.5 = 2.5. all_transactions
    // repeats this formula for its running balance, so a change here must be made there too.
    const bool recharge = n % 7 == 1;
    const double amount = recharge ? 1000.0 : -((n % 5) + 1) * 2.5;
    char when[32];
    // 53 minutes apart from 2026-01-01 08:00, so time order is id order.
    const long minutes = 8 * 60 + 53L * n;
    // Months are counted as 28 days, so every date formed here exists in the calendar. Transaction
    // 30 falls 480 + 53 * 30 = 2070 minutes in, that is one day and 630 minutes, and reads
    // 2026-01-02T10:30:30.
    const long days = minutes / 1440;
    std::snprintf(when, sizeof when, "2026-%02ld-%02ldT%02ld:%02ld:%02d", 1 + (days / 28) % 12, 1 + days % 28,
                  (minutes % 1440) / 60, minutes % 60, n % 60);
    // Indexed by n % 5, so the table needs five entries; a recharge uses its own remark.
    static const char* remarks[] = {"图片生成 nano-banana-2", "视频生成 MiniMax-H3", "语音合成 speech-2.8-hd",
                                    "LLM 对话 qwen/qwen3.8-max", "图片生成 gpt-image-2"};
    return {{"id", n},
            {"type", recharge ? "recharge" : "consume"},
            {"amount", amount},
            {"balance_after", balance_after},
            {"remark", recharge ? "在线充值" : remarks[n % 5]},
            {"request_id", recharge ? "" : hex_id(static_cast<unsigned long long>(n))},
            {"created_at", when}};
}

std::vector<Json> all_transactions(int count)
{
    std::vector<Json> out;
    // The balance has to be summed from the oldest entry on, which is why the list is built
    // upwards and turned round at the end. The first three balances are 1000, 992.5 and 982.5.
    double balance = 0;
    for (int n = 1; n <= count; ++n) {
        const bool recharge = n % 7 == 1;
        balance += recharge ? 1000.0 : -((n % 5) + 1) * 2.5;
        out.push_back(transaction(n, balance));
    }
    std::reverse(out.begin(), out.end());  // newest first
    return out;
}

double current_balance(int count)
{
    // The newest entry stands in front, and its balance is the account's balance. Deriving it from
    // the same list keeps the balance route and the transaction route in agreement; with no
    // transactions it is 0.
    const auto all = all_transactions(count);
    return all.empty() ? 0.0 : all.front()["balance_after"].get<double>();
}

// Pages count from 1: page 3 of size 20 holds items 40 to 59. A page past the end is an empty
// array, and the total is not reported, so a client finds the end by a short or empty page.
Json page_of(const std::vector<Json>& items, const Request& req)
{
    const int page = query_int(req, "page", 1, 1, 1000000);
    const int size = query_int(req, "page_size", 20, 1, 100);
    Json out = Json::array();
    // Widened before multiplying, so a large page number times the page size cannot overflow an
    // int.
    const size_t first = static_cast<size_t>(page - 1) * static_cast<size_t>(size);
    for (size_t i = first; i < items.size() && i < first + static_cast<size_t>(size); ++i)
        out.push_back(items[i]);
    return out;
}

std::string last_segment(const std::string& path)
{
    // Cut first and decoded after, so an encoded slash inside an id does not split it. A "+" stays
    // a plus because this is a path, not a form. Without any slash, npos + 1 wraps to 0 and the
    // whole string is taken.
    return percent_decode(path.substr(path.rfind('/') + 1), false);
}

Json file_record(const StoredFile& f)
{
    // Describes the file without its content; the content comes only from the route that fetches a
    // single file.
    return {{"file_id", f.file_id}, {"filename", f.filename}, {"size", f.content.size()}, {"purpose", f.purpose}};
}

// The address the client reached the stand-in at, for URLs of its own media.
std::string self_url(const Request& req)
{
    // The Host header carries the port the client used, so the media links lead back to this
    // server even when the port was picked at random.
    const std::string host = req.header("Host");
    return "http://" + (host.empty() ? std::string("127.0.0.1") : host);
}

std::string to_hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The bytes must be read as unsigned: a plain char of 0x80 or more may be negative and would
    // index before the table. 0xFF gives "ff".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The status is 422, the one the other routes here use for a body that lacks a required field.
Reply missing_fields(const char* what)
{
    return Reply::json({{"detail", std::string(what) + " are required"}}, 422);
}

// The text of the last user message of a chat body (its text parts joined).
std::string user_text(const Json& body)
{
    std::string text;
    // The body is const, so indexing a missing key is not allowed; the caller must have checked
    // that "messages" is there.
    const Json& messages = body["messages"];
    // Searched from the end, passing over messages of other roles and user messages without
    // content. The first hit decides: if its parts hold no text the result is "", and older
    // messages are not consulted.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!it->is_object() || it->value("role", "") != "user" || !it->contains("content"))
            continue;
        const Json& content = (*it)["content"];
        if (content.is_string())
            return content.get<std::string>();
        if (content.is_array())
            for (const Json& part : content)
                if (part.is_object() && part.value("type", "") == "text" && part.contains("text") &&
                    part["text"].is_string())
                    text += part["text"].get<std::string>();
        return text;
    }
    return text;
}

// The text between `from` and `to` (to the end when `to` is absent); "" when
// `from` is absent.
std::string between(const std::string& text, const std::string& from, const std::string& to)
{
    const size_t start = text.find(from);
    if (start == std::string::npos)
        return {};
    // `to` is looked for only after `from`, so an earlier occurrence of it does not cut the text
    // short.
    const size_t begin = start + from.size();
    const size_t end = text.find(to, begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The automatic image loop's answer to `text` from `model` by the script,
// when the script is on and the request is the optimiser's or a scorer's.
std::optional<std::string> auto_pipeline_answer(State& state, const std::string& model, const std::string& text)
{
    // The caller holds the state's mutex, because the counters below change with each answer. An
    // empty result sends the call on to the next source.
    if (state.auto_scores.empty())
        return std::nullopt;
    if (text.find("待评分成图") != std::string::npos && text.find("\"score\"") != std::string::npos) {
        // Counted per model and from 0, so scorers asking in parallel each walk the list at their
        // own pace. With scores 62 and 91, a model's first call gets 62, its second 91, and the
        // index then stays at the last entry.
        const int n = state.score_calls[model]++;
        const int score = state.auto_scores[std::min<size_t>(static_cast<size_t>(n), state.auto_scores.size() - 1)];
        Json problems = Json::array();
        // With the scores 62 and 91, only the first answer names a problem; the other has an empty
        // list.
        if (score < 85)
            problems.push_back("人物面部细节不足，光线偏暗");
        return Json{{"score", score}, {"strengths", {"构图与提示词一致"}}, {"problems", problems}}.dump();
    }
    if (text.find("\"changes\"") != std::string::npos && text.find("\"prompt\"") != std::string::npos) {
        std::string source = between(text, "请优化以下提示词：\n", "\n\n【输出格式】");
        // A request that carries an earlier result words its source differently. Taking the
        // original there, not the previous result, keeps the appended note from piling up round
        // after round.
        if (source.empty())
            source = between(text, "原始提示词：\n", "\n\n上一轮优化结果：");
        // Incremented before use, so the first version is numbered 1, while the score counter
        // above starts at 0.
        const int n = ++state.optimise_calls[model];
        const std::string version = std::to_string(n);
        return Json{{"prompt", source + "，画面清晰，光影层次分明（第 " + version + " 版）"},
                    {"changes", {"第 " + version + " 版：补充光影与画质描述"}}}
            .dump();
    }
    return std::nullopt;
}

// The text of the system message of a chat body; "" when there is none.
std::string system_text(const Json& body)
{
    // Takes the first system message whose content is a plain string; one made of parts is passed
    // over. As in user_text, "messages" must exist.
    for (const Json& m : body["messages"]) {
        if (m.is_object() && m.value("role", "") == "system" && m.contains("content") && m["content"].is_string())
            return m["content"].get<std::string>();
    }
    return {};
}

std::string trimmed(const std::string& text)
{
    // Strips ASCII white space only; a full-width space stays. Once a first character is found, a
    // last one exists as well, so the length below is sound.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The line without a closing "。".
std::string without_full_stop(std::string line)
{
    // This mark takes several bytes in UTF-8, so it is compared and cut as a string and not as one
    // character.
    const std::string stop = "。";
    if (line.size() >= stop.size() && line.compare(line.size() - stop.size(), stop.size(), stop) == 0)
        line.resize(line.size() - stop.size());
    return line;
}

// A screenplay as the split tool sends it: its sections ("### 1-1 · 城门")
// and the lines of each, headings and blank lines left out.
struct ScreenplayLine {
    std::string section;  // "1-1", "" before any numbered heading
    std::string scene;    // "城门"
    std::string text;
};

std::vector<ScreenplayLine> screenplay_lines(const std::string& screenplay)
{
    std::vector<ScreenplayLine> out;
    std::string section;
    std::string scene;
    size_t at = 0;
    // The last line needs no newline: a failed search is capped at the size, and the step past
    // `end` then leaves the loop. An empty screenplay makes one pass and gives no lines.
    while (at <= screenplay.size()) {
        const size_t end = std::min(screenplay.find('\n', at), screenplay.size());
        const std::string line = trimmed(screenplay.substr(at, end - at));
        at = end + 1;
        if (line.empty())
            continue;
        if (line[0] == '#') {
            const std::string heading = trimmed(line.substr(line.find_first_not_of('#')));
            const size_t dot = heading.find("·");
            // "### 1-1 · 城门" sets section "1-1" and scene "城门" for the lines that follow. A
            // heading without the dot, such as a title, leaves the current section and scene in
            // force.
            if (dot != std::string::npos) {
                section = trimmed(heading.substr(0, dot));
                scene = trimmed(heading.substr(dot + std::string("·").size()));
            }
            continue;
        }
        out.push_back({section, scene, line});
    }
    return out;
}

// The prompt optimiser, in its dialog and in the automatic loop when no
// script answers: the latest version of the prompt (the previous result, else
// the source) with the first refinement it lacks, as plain text, or as the
// loop's {"prompt", "changes"} when the request asks for that form.
std::optional<std::string> optimiser_answer(const std::string& system, const std::string& user)
{
    if (system.find("提示词优化师") == std::string::npos)
        return std::nullopt;
    // Tried from the newest text to the oldest: the previous result, the original prompt, then the
    // wording of the automatic loop. The first that is not empty is refined, so repeated rounds
    // build on each other.
    std::string prompt = trimmed(between(user, "上一轮优化结果：\n", "\n\n"));
    if (prompt.empty())
        prompt = trimmed(between(user, "原始提示词：\n", "\n\n"));
    if (prompt.empty())
        prompt = trimmed(between(user, "请优化以下提示词：\n", "\n\n【输出格式】"));
    const bool video = system.find("视频生成提示词") != std::string::npos;
    static const char* const image_steps[] = {"主体轮廓清晰，光影层次分明", "色调统一，材质细节丰富",
                                              "构图均衡，景深自然"};
    static const char* const video_steps[] = {"镜头缓慢推近，人物动作连贯自然", "节奏舒缓，主体始终保持一致",
                                              "光影随动作自然变化"};
    std::string added;
    // Both lists need the same number of entries: only then does the choice between them stay an
    // array that this loop can walk.
    for (const char* step : video ? video_steps : image_steps) {
        // The prompt itself is the memory of earlier rounds: the first call adds the first step,
        // the next call finds it and adds the second. When all three are present, nothing is added
        // and the prompt comes back unchanged.
        if (prompt.find(step) == std::string::npos) {
            added = step;
            break;
        }
    }
    // The closing stop is removed before the joining comma, so "猫。" becomes "猫，主体轮廓清晰，光影层次分明。". An
    // empty prompt turns into the step alone, without a leading comma.
    const std::string rewritten =
        added.empty() ? prompt : without_full_stop(prompt) + (prompt.empty() ? "" : "，") + added + "。";
    if (user.find("【输出格式】") != std::string::npos && user.find("\"changes\"") != std::string::npos)
        return Json{{"prompt", rewritten}, {"changes", {added.empty() ? "措辞微调" : "补充：" + added}}}.dump();
    return rewritten;
}

// The dialogue translator: one everyday line in the language the system
// message names (American English for one the table does not know).
std::optional<std::string> translator_answer(const std::string& system)
{
    const std::string lead = "请把中文台词翻译成";
    if (system.find("台词翻译专家") == std::string::npos || system.find(lead) == std::string::npos)
        return std::nullopt;
    // Runs from the lead to the next full-width comma, and may hold more than the bare name; the
    // table below is therefore searched by containment.
    const std::string language = between(system, lead, "，");
    // Longer names first: "英式英语" before "英语".
    static const std::pair<const char*, const char*> lines[] = {
        {"英式英语", "Hang on, let me have a think."},
        {"英语", "Hold on, let me think about it."},
        {"日语", "ちょっと待って、考えさせて。"},
        {"韩语", "잠깐만, 생각 좀 해 볼게."},
        {"法语", "Attends, laisse-moi réfléchir."},
        {"德语", "Warte, lass mich kurz nachdenken."},
        {"西班牙语", "Espera, déjame pensarlo."},
        {"葡萄牙语", "Espera, deixa-me pensar."},
        {"意大利语", "Aspetta, fammi pensare."},
        {"俄语", "Подожди, дай мне подумать."},
        {"泰语", "เดี๋ยวก่อน ขอคิดดูก่อนนะ"},
        {"越南语", "Chờ đã, để tôi nghĩ một chút."},
        {"印度尼西亚语", "Tunggu, biar aku pikirkan dulu."},
        {"阿拉伯语", "انتظر، دعني أفكر قليلًا."},
    };
    // The first name contained in the text wins, so "美式英语" takes the "英语" row.
    for (const auto& [name, line] : lines) {
        if (language.find(name) != std::string::npos)
            return std::string(line);
    }
    // The fallback is found by position: the American English row has to stay second.
    return std::string(lines[1].second);
}

// What the first-use road asks of the chat route when no test scripted an
// answer: the screenplay split (a table that passes every rule of the
// program, one shot per screenplay line, at most 12), the resource step of
// the split (the scenes the table names), the scorers (a fair score), the
// prompt optimiser and the dialogue translator (a reply of their kind).
// Any other call gets the default reply.
std::optional<std::string> builtin_answer(const Json& body)
{
    const std::string system = system_text(body);
    const std::string user = user_text(body);
    const std::string marker = "【剧本全文】 ==========\n";
    // Kept as a position because the screenplay is all the text after the marker, to the end of
    // the message.
    const size_t marked = user.find(marker);
    if (system.find("分镜头脚本") != std::string::npos && marked != std::string::npos) {
        std::string episode = "1";
        const std::string number = between(user, "本剧本为第 ", " 集");
        // Only a plain run of digits is accepted as the episode number; anything else leaves it at
        // 1.
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
            episode = number;
        const std::string screenplay = user.substr(marked + marker.size());
        std::vector<ScreenplayLine> lines = screenplay_lines(screenplay);
        if (lines.size() > 12)
            lines.resize(12);
        // At least two shots are needed for the opening and the closing shot to be different rows;
        // an empty or one-line screenplay is filled up with a stock line.
        while (lines.size() < 2)
            lines.push_back({"", "", "夜色渐深"});
        static const char* const sizes[] = {"全景", "中景", "近景", "特写"};
        Json rows = Json::array();
        for (size_t i = 0; i < lines.size(); ++i) {
            const ScreenplayLine& l = lines[i];
            const std::string scene = l.scene.empty() ? "主场景" : l.scene;
            const bool first = i == 0;
            const bool last = i + 1 == lines.size();
            rows.push_back(
                Json{{"集数", episode},
                     {"分镜号", episode + "-" + std::to_string(i + 1)},
                     {"对应剧本原文", "Δ " + l.text},
                     {"对应剧本章节号", l.section.empty() ? episode + "-1" : l.section},
                     {"时长", "5秒"},
                     {"首帧画面景别", sizes[i % 4]},
                     {"运镜", "缓推"},
                     {"时代风格", "古装"},
                     {"季节", "秋天"},
                     {"时段", "夜间"},
                     {"天气", "晴天"},
                     {"引用场景描述", scene + "，夜色中灯火昏黄"},
                     {"引用场景参考图", scene},
                     {"内外", "室外"},
                     {"图片引用人物参考图", ""},
                     {"视频引用人物参考图", ""},
                     {"图片引用物品参考图", ""},
                     {"视频引用物品参考图", ""},
                     {"首帧图片提示词",
                      without_full_stop(l.text) + "，电影感，写实摄影风格。所有物体及人物必须符合现实世界的大小比例。"},
                     {"视频提示词", "视频从首帧图片开始，镜头缓慢推近，人物动作自然。"},
                     {"客观音效", "风声"},
                     {"主观音效", ""},
                     {"超现实音效", ""},
                     {"台词", ""},
                     {"情绪功能", first  ? "龙头｜开头钩子"
                                  : last ? "蛇尾｜集末钩子"
                                         : "猪肚｜推进"}});
        }
        return rows.dump();
    }
    // The split's resource step, not the reanalysis of existing entries (same role, other task).
    if (system.find("短剧美术与资产统筹，负责根据剧本和分镜表梳理") != std::string::npos) {
        Json scenes = Json::array();
        std::vector<std::string> seen;
        size_t at = 0;
        // Moving past the marker on each round is what ends this loop. A name runs to the next bar
        // or, when there is none, to the end of the text.
        while ((at = user.find("｜场景:", at)) != std::string::npos) {
            at += std::string("｜场景:").size();
            const std::string name = trimmed(user.substr(at, user.find("｜", at) - at));
            // A scene is usually named by several shots; it is added once, in the order of first
            // appearance.
            if (!name.empty() && std::find(seen.begin(), seen.end(), name) == seen.end()) {
                seen.push_back(name);
                scenes.push_back(Json{{"scene_name", name}, {"prompt", name + "，空镜，写实风格"}});
            }
        }
        // The answer has all three operations with all three kinds of resource, although only new
        // scenes are filled in; the rest are empty arrays.
        return Json{{"add", {{"characters", Json::array()}, {"scenes", scenes}, {"props", Json::array()}}},
                    {"remove", {{"characters", Json::array()}, {"scenes", Json::array()}, {"props", Json::array()}}},
                    {"update", {{"characters", Json::array()}, {"scenes", Json::array()}, {"props", Json::array()}}}}
            .dump();
    }
    if (system.find("分镜评审专家") != std::string::npos)
        return Json{
            {"score", 86}, {"strengths", {"画面描述完整，钩子到位"}}, {"problems", {"部分相邻分镜景别变化不足"}}}
            .dump();
    // The optimiser and the translator recognise their calls by the system message. When neither
    // does, the empty result makes the caller use the default reply.
    if (auto answer = optimiser_answer(system, user))
        return answer;
    return translator_answer(system);
}

// An OpenAI-style chat answer carrying the next scripted text.
Reply chat_completion(const std::shared_ptr<State>& state, const Request& req)
{
    const Json& b = req.json;
    // The helpers below index "messages" and read "model" as a string without checking, so a body
    // that lacks either, or has no messages, is turned away here.
    if (!b.is_object() || !b.contains("model") || !b["model"].is_string() || !b.contains("messages") ||
        !b["messages"].is_array() || b["messages"].empty())
        return Reply::json({{"detail", "model and messages are required"}}, 422);
    std::optional<std::string> scripted;
    std::chrono::milliseconds delay{0};
    {
        // Choosing a source and taking its text is one step under the lock, so two parallel calls
        // cannot get the same queued reply. The order is the model's own queue, the automatic
        // script, then the common queue; a call the script answers leaves the common queue
        // untouched.
        std::lock_guard<std::mutex> lock(state->mutex);
        auto own = state->model_chat_replies.find(b["model"].get<std::string>());
        if (own != state->model_chat_replies.end() && !own->second.empty()) {
            scripted = own->second.front();
            own->second.pop_front();
        } else if (auto answer = auto_pipeline_answer(*state, b["model"].get<std::string>(), user_text(b))) {
            scripted = std::move(answer);
            // Only the script's answers are slowed; queued and built-in ones go out at once. The
            // wait is attached to the reply, so the lock is not held during it.
            delay = state->auto_delay;
        } else if (!state->chat_replies.empty()) {
            scripted = state->chat_replies.front();
            state->chat_replies.pop_front();
        }
    }
    // The built-in answers need only the request: no other call waits for them.
    const std::string text =
        scripted ? *scripted : builtin_answer(b).value_or(std::string(GatewaySim::DEFAULT_CHAT_REPLY));
    // Atomic because it is raised outside the lock by parallel calls. Being local to this
    // function, it counts on for as long as the process runs.
    static std::atomic<unsigned long long> counter{0};
    // 24 of the 32 digits still contain the unique first half, so no two answers share an id. The
    // creation time and the token counts are constants and do not reflect the call.
    return Reply::json({{"id", "chatcmpl-" + hex_id(++counter).substr(0, 24)},
                        {"object", "chat.completion"},
                        {"created", 1767225600},
                        {"model", b["model"]},
                        {"choices", Json::array({{{"index", 0},
                                                  {"message", {{"role", "assistant"}, {"content", text}}},
                                                  {"finish_reason", "stop"}}})},
                        {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 8}, {"total_tokens", 20}}}})
        .delayed(delay);
}

const Json ME = {{"id", 1}, {"username", "demo"}, {"nickname", "演示用户"}, {"is_admin", false}};

}  // namespace

std::string percent_decode(const std::string& s, bool plus_is_space)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the percent sign. "%41" becomes "A", while "%4" at
        // the end and "%zz" are copied through unchanged.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            // Skips the two digits; the loop itself steps over the percent sign.
            i += 2;
        } else if (plus_is_space && s[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

Pairs parse_urlencoded(const std::string& s)
{
    Pairs out;
    size_t start = 0;
    while (start < s.size()) {
        // Split into items and pairs before decoding, so an encoded "&" or "=" inside a value
        // stays part of that value.
        size_t end = s.find('&', start);
        if (end == std::string::npos)
            end = s.size();
        const std::string item = s.substr(start, end - start);
        // Empty items are dropped: "a=1&&b" gives ("a", "1") and ("b", "").
        if (!item.empty()) {
            // Only the first "=" separates, so "a=b=c" gives the value "b=c". Without one the
            // whole item is the name and the value is empty.
            const size_t eq = item.find('=');
            out.emplace_back(percent_decode(item.substr(0, eq), true),
                             eq == std::string::npos ? std::string() : percent_decode(item.substr(eq + 1), true));
        }
        start = end + 1;
    }
    return out;
}

bool route_matches(const std::string& method, const std::string& pattern, const Request& req)
{
    if (method != "*" && method != req.method)
        return false;
    if (!pattern.empty() && pattern.back() == '*')
        return req.path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return req.path == pattern;
}

Reply unrouted(const Request& req)
{
    // Paths of the capability routes get their own wording, so a client can tell an unavailable
    // capability from a wrong address; the status is 404 in both cases.
    if (req.path.rfind("/v1/cap/", 0) == 0)
        return Reply::json(Json{{"detail", "Capability not available"}}, 404);
    return Reply::json(Json{{"detail", "Not Found"}}, 404);
}

std::vector<Route> builtin_routes(const std::shared_ptr<State>& state)
{
    // Handlers copy the shared pointer, so the state lives at least as long as any route made
    // here. The count is read under the lock, and the list is then built without holding it.
    auto transactions_count = [state] {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->transaction_count;
    };
    std::vector<Route> r;
    r.push_back({"GET", "/healthz", [](const Request&) { return Reply::json({{"ok", true}}); }});

    r.push_back(
        {"POST", "/api/auth/register", [](const Request& req) {
             const Json& b = req.json;
             if (!b.is_object() || !b.contains("username") || !b.contains("password"))
                 return Reply::json({{"detail", "username and password are required"}}, 422);
             return Reply::json(
                 {{"id", 2}, {"username", b["username"]}, {"nickname", b.value("nickname", "")}, {"is_admin", false}});
         }});
    r.push_back({"POST", "/api/auth/login", [](const Request& req) {
                     const Json& b = req.json;
                     // The object test has to come first, since value() throws on JSON that is not
                     // an object. Any username passes with a non-empty password, and the token is
                     // the same each time.
                     if (!b.is_object() || b.value("password", "").empty())
                         return Reply::json({{"detail", "Incorrect username or password"}}, 401);
                     return Reply::json({{"access_token", "sim-access-" + hex_id(7)}, {"token_type", "bearer"}});
                 }});
    r.push_back({"GET", "/api/auth/me", [](const Request&) { return Reply::json(ME); }});
    r.push_back(
        {"POST", "/api/auth/api-keys", [](const Request& req) {
             // A body that is missing or not an object counts as an empty name, not as an error.
             const std::string name = req.json.is_object() ? req.json.value("name", "") : "";
             return Reply::json(
                 {{"id", 3}, {"name", name}, {"key", "mw-sim-" + hex_id(3)}, {"created_at", "2026-01-01T00:00:00"}});
         }});
    r.push_back({"GET", "/api/auth/api-keys", [](const Request&) {
                     return Reply::json(Json::array({{{"id", 3}, {"name", "demo"}, {"prefix", "mw-sim-"}}}));
                 }});
    r.push_back({"DELETE", "/api/auth/api-keys/*", [](const Request&) { return Reply::json({{"ok", true}}); }});

    r.push_back({"GET", "/api/models/categories", [](const Request&) {
                     return Reply::json(
                         Json::array({{{"id", "image"}, {"label_zh", "图片"}, {"label_en", "Image"}},
                                      {{"id", "llm"}, {"label_zh", "大模型"}, {"label_en", "LLM"}},
                                      {{"id", "video"}, {"label_zh", "视频"}, {"label_en", "Video"}},
                                      {{"id", "speech"}, {"label_zh", "语音"}, {"label_en", "Speech"}}}));
                 }});
    r.push_back({"GET", "/api/models/prices", [](const Request& req) { return Reply::json(prices(req)); }});
    r.push_back({"GET", "/api/models", [](const Request& req) { return Reply::json(models(req)); }});
    r.push_back({"GET", "/v1/models", [](const Request& req) {
                     return Reply::json({{"object", "list"}, {"data", models(req)}});
                 }});

    r.push_back({"POST", "/v1/chat/completions", [state](const Request& req) { return chat_completion(state, req); }});

    r.push_back({"GET", "/api/credits/balance", [transactions_count](const Request&) {
                     return Reply::json({{"balance", current_balance(transactions_count())}, {"rate_multiplier", 1.0}});
                 }});
    r.push_back({"GET", "/api/credits/transactions", [transactions_count](const Request& req) {
                     std::vector<Json> items = all_transactions(transactions_count());
                     // An empty "type" means no filter. Filtering comes before paging, so pages
                     // are cut from the matching entries only; each entry keeps the balance it had
                     // in the full history.
                     if (const auto type = req.query_value("type"); type && !type->empty())
                         items.erase(std::remove_if(items.begin(), items.end(),
                                                    [&](const Json& t) { return t["type"] != *type; }),
                                     items.end());
                     return Reply::json(page_of(items, req));
                 }});
    r.push_back({"GET", "/api/calls", [](const Request& req) {
                     // A fixed list of five calls, odd numbers image and even ones llm; it does
                     // not reflect the requests the simulator has received.
                     std::vector<Json> calls;
                     for (int n = 1; n <= 5; ++n)
                         calls.push_back({{"id", n},
                                          {"category", n % 2 ? "image" : "llm"},
                                          {"model", n % 2 ? "nano-banana-2" : "qwen/qwen3.8-max"},
                                          {"request_id", hex_id(static_cast<unsigned long long>(n))},
                                          {"status", "success"}});
                     return Reply::json(page_of(calls, req));
                 }});

    r.push_back({"POST", "/api/files", [state](const Request& req) {
                     // The first part named "file" is stored and further ones are ignored. Its
                     // purpose is read from the query, not from a form field.
                     auto it = std::find_if(req.parts.begin(), req.parts.end(),
                                            [](const Part& p) { return p.name == "file"; });
                     if (it == req.parts.end())
                         return Reply::json({{"detail", "file is required"}}, 422);
                     // The limit check, the new id and the insertion share one lock, so parallel
                     // uploads cannot pass the limit or get the same id. A refused upload uses up
                     // no id.
                     std::lock_guard<std::mutex> lock(state->mutex);
                     if (state->files.size() >= State::MAX_FILES)
                         return Reply::json({{"detail", "too many files"}}, 413);
                     StoredFile f{"file-" + std::to_string(state->next_file++), it->filename.value_or(""),
                                  req.query_value("purpose").value_or(""), it->content};
                     state->files[f.file_id] = f;
                     return Reply::json(file_record(f));
                 }});
    r.push_back({"GET", "/api/files", [state](const Request& req) {
                     std::vector<Json> items;
                     std::lock_guard<std::mutex> lock(state->mutex);
                     for (const auto& [id, f] : state->files)
                         items.push_back(file_record(f));
                     return Reply::json(page_of(items, req));
                 }});
    r.push_back({"GET", "/api/files/*", [state](const Request& req) {
                     std::lock_guard<std::mutex> lock(state->mutex);
                     // The id is decoded from the path first, since stored ids are kept in plain
                     // form.
                     auto it = state->files.find(last_segment(req.path));
                     if (it == state->files.end())
                         return Reply::json({{"detail", "File not found"}}, 404);
                     return Reply::bytes(it->second.content, "application/octet-stream");
                 }});
    r.push_back({"DELETE", "/api/files/*", [state](const Request& req) {
                     std::lock_guard<std::mutex> lock(state->mutex);
                     if (state->files.erase(last_segment(req.path)) == 0)
                         return Reply::json({{"detail", "File not found"}}, 404);
                     return Reply::json({{"ok", true}});
                 }});

    // Media jobs. Image jobs of "gpt-image*" models become capability tasks,
    // the others history jobs; every job is finished when first asked about,
    // unless it was submitted while image jobs are held.
    auto next_job = [state] {
        // The mutex is not recursive and this helper locks it, as do submit_delay, held and
        // failing_query below. A handler must not call any of them while it holds the lock itself.
        std::lock_guard<std::mutex> lock(state->mutex);
        return hex_id(1000 + state->next_job++);
    };
    // Read under the lock: a test may set it while the server answers.
    auto submit_delay = [state] {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->submit_delay;
    };
    // A held job stays running until it is released.
    auto held = [state](const std::string& id) {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->held_jobs.count(id) > 0;
    };
    r.push_back({"POST", "/v1/cap/image/generate_image", [next_job, submit_delay, state](const Request& req) {
                     const std::string model = req.form_field("model").value_or("");
                     if (req.form_field("prompt").value_or("").empty() || model.empty())
                         return missing_fields("prompt and model");
                     // Called before the block that locks the state, because next_job takes the
                     // same mutex.
                     const std::string id = next_job();
                     // Decides the kind of job by the start of the model name, and with it the
                     // id's form, the reply's fields and the status route the client has to ask.
                     const bool task = model.rfind("gpt-image", 0) == 0;
                     {
                         std::lock_guard<std::mutex> lock(state->mutex);
                         // Holding is decided at submission, so turning it on later does not
                         // affect earlier jobs. The stored id must be exactly the one the client
                         // gets back, prefix included, because the status routes look up the last
                         // part of their path.
                         if (state->hold_image_jobs)
                             state->held_jobs.insert(task ? "img-" + id : id);
                     }
                     Reply reply = task ? Reply::json({{"task_id", "img-" + id}, {"status", "pending"}})
                                        : Reply::json({{"conversion_uuid", id}, {"uuid", id}, {"status", 1}});
                     // The job is registered before the delayed answer goes out, so a client that
                     // gives up waiting has still created it. A refused submission is not delayed.
                     return reply.delayed(submit_delay());
                 }});
    // The next of the status queries told to fail, if one is left.
    auto failing_query = [state]() -> std::optional<Reply> {
        // One counter serves the three status routes, and the test and the decrement share a lock,
        // so exactly the requested number of queries fails even when they come in parallel.
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->failing_status_queries <= 0)
            return std::nullopt;
        --state->failing_status_queries;
        return Reply::json({{"detail", "upstream busy"}}, 503);
    };
    r.push_back({"*", "/v1/cap/image/history/*", [held, failing_query](const Request& req) {
                     // Asked before anything else, so a held job's query can fail as well and uses
                     // up one of the failures.
                     if (std::optional<Reply> failed = failing_query())
                         return *failed;
                     // Only held ids are remembered. Any other id, even one that was not handed
                     // out here, is reported as finished below.
                     if (held(last_segment(req.path)))
                         return Reply::json({{"conversion_uuid", last_segment(req.path)},
                                             {"status", 1},
                                             {"status_desc", "processing"},
                                             {"status_percentage", 50}});
                     // The picture has a fixed portrait size, whatever size the submission asked
                     // for; the media route draws it when the link is fetched.
                     return Reply::json({{"conversion_uuid", last_segment(req.path)},
                                         {"status", 2},
                                         {"status_desc", "completed"},
                                         {"status_percentage", 100},
                                         {"generate_result", self_url(req) + "/media/sample.jpg?w=576&h=1024"}});
                 }});
    r.push_back({"GET", "/v1/cap/tasks/*", [held, failing_query](const Request& req) {
                     if (std::optional<Reply> failed = failing_query())
                         return *failed;
                     if (held(last_segment(req.path)))
                         return Reply::json({{"task_id", last_segment(req.path)}, {"status", "processing"}});
                     // Finished tasks give a list of links, where history jobs give a single one,
                     // and their picture is square.
                     return Reply::json({{"task_id", last_segment(req.path)},
                                         {"status", "completed"},
                                         {"result_urls", {self_url(req) + "/media/sample.jpg?w=1024&h=1024"}}});
                 }});
    r.push_back({"POST", "/v1/cap/video/v2/video_generation", [next_job, submit_delay](const Request& req) {
                     if (req.form_field("prompt").value_or("").empty() || req.form_field("model").value_or("").empty())
                         return missing_fields("prompt and model");
                     // Video jobs are not put among the held ones, so holding affects image jobs
                     // only.
                     return Reply::json({{"task_id", "video-" + next_job()}}).delayed(submit_delay());
                 }});
    r.push_back({"*", "/v1/cap/video/v2/query/video_generation/*", [failing_query](const Request& req) {
                     if (std::optional<Reply> failed = failing_query())
                         return *failed;
                     return Reply::json({{"task_id", last_segment(req.path)},
                                         {"status", 2},
                                         {"status_desc", "Success"},
                                         {"status_percentage", 100},
                                         {"video_url", self_url(req) + "/media/clip.mp4"}});
                 }});
    // Speech is paid when made: a slow gateway answers it late too.
    r.push_back({"POST", "/v1/cap/speech/v1/t2a_v2", [submit_delay](const Request& req) {
                     const Json& b = req.json;
                     // Each test guards the next: value() may be called only on an object. When
                     // has_voice is true the body is an object, which the read of "text" below
                     // depends on.
                     const bool has_voice = b.is_object() && b.contains("voice_setting") &&
                                            b["voice_setting"].is_object() &&
                                            !b["voice_setting"].value("voice_id", "").empty();
                     // This failure goes out with HTTP status 200 and an error code in the body,
                     // so a client has to look at "base_resp" and not only at the status.
                     if (!has_voice || b.value("text", "").empty())
                         return Reply::json({{"base_resp", {{"status_code", 2013}, {"status_msg", "invalid params"}}}});
                     // The sound travels as hex text inside the JSON, twice the size of the file;
                     // the other speech route sends the raw bytes.
                     return Reply::json({{"data", {{"audio", to_hex(GatewaySim::mp3())}, {"status", 2}}},
                                         {"extra_info", {{"audio_format", "mp3"}}},
                                         {"base_resp", {{"status_code", 0}, {"status_msg", "success"}}}})
                         .delayed(submit_delay());
                 }});
    r.push_back({"POST", "/v1/cap/speech/v1/text-to-speech/*", [submit_delay](const Request& req) {
                     if (!req.json.is_object() || req.json.value("text", "").empty())
                         return missing_fields("model and text");
                     return Reply::bytes(GatewaySim::mp3(), "audio/mpeg").delayed(submit_delay());
                 }});

    r.push_back({"GET", "/media/sample.jpg", [](const Request& req) {
                     // The defaults are those of the jpeg function. The bounds limit what one
                     // request can make the server draw and keep, since jpeg caches a picture for
                     // each size asked for.
                     const int w = query_int(req, "w", 320, 16, 2048);
                     const int h = query_int(req, "h", 180, 16, 2048);
                     return Reply::bytes(GatewaySim::jpeg(w, h), "image/jpeg");
                 }});
    r.push_back(
        {"GET", "/media/clip.mp4", [](const Request&) { return Reply::bytes(GatewaySim::mp4(), "video/mp4"); }});
    r.push_back(
        {"GET", "/media/tone.mp3", [](const Request&) { return Reply::bytes(GatewaySim::mp3(), "audio/mpeg"); }});
    return r;
}

}  // namespace cq::sim::detail
