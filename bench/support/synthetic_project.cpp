/*
 * Generates a whole storyboard project from a size and a seed, writes it to disk and, on request,
 * fills in the pictures and videos its shots name. The random generators start separate streams
 * from the seed plus a fixed offset, so changing the draws of one document leaves the others
 * alone. The shots and the screenplay both rebuild the same story beats, which is why the beats a
 * shot quotes occur in the screenplay, and chapter numbers tie shots, headings and scenes
 * together. Media come last, since their paths are found by reading the saved storyboard back.
 */
#include "support/synthetic_project.h"

#include "data/json_handler.h"
#include "data/project_manager.h"
#include "gateway_sim.h"
#include "generation/generation_tasks.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace cq::bench {
namespace {

using Words = std::vector<std::string>;

// List lengths and order are part of the generated result: an entry added here shifts what
// Picker::one returns for the same seed, and synthetic_characters takes its names from this list
// in order.
const Words CHARACTERS = {"林晚秋", "顾北辰", "沈知意", "陆景深", "苏念", "周叔", "许嘉禾", "程野",
                          "白露",   "秦老太", "江屿",   "唐棠",   "韩冬", "孟瑶", "老刘",   "小满",
                          "陈默",   "夏至",   "宋清欢", "叶知秋", "贺铭", "温言", "赵队长", "李医生"};
const Words SCENES = {"老城区巷口", "顾家客厅", "医院走廊", "江边码头",   "公司会议室", "雨夜便利店",   "天台",
                      "地下停车场", "花店",     "旧书店",   "警局审讯室", "大学图书馆", "火车站候车厅", "海边公路",
                      "酒店套房",   "菜市场",   "咖啡馆",   "出租屋",     "婚纱店",     "墓园"};
const Words PROPS = {"旧怀表", "红色雨伞", "牛皮信封", "手机",     "咖啡杯", "钥匙串", "全家福相框",
                     "药瓶",   "钢笔",     "日记本",   "U盘",      "戒指盒", "病历单", "火车票",
                     "银手镯", "录音笔",   "行李箱",   "羊绒围巾", "车钥匙", "合同"};
const Words SHOT_TYPES = {"特写", "近景", "中景", "全景", "远景", "大特写", "过肩镜头"};
const Words CAMERA_MOVES = {"缓慢推镜", "拉镜", "横摇", "跟拍", "固定机位", "手持晃动", "升降镜头", "环绕运镜"};
const Words TIMES = {"清晨", "上午", "正午", "傍晚", "黄昏", "深夜", "凌晨"};
const Words WEATHERS = {"晴", "多云", "小雨", "大雨", "阴天", "雾", "小雪"};
const Words SEASONS = {"春", "夏", "秋", "冬"};
const Words ACTIONS = {"低头看着手中的{prop}", "转身走向门口",         "紧紧握住{other}的手", "站在窗边沉默不语",
                       "猛地推开门冲了进来",   "把{prop}轻轻放在桌上", "抬头望向远处",        "靠在墙边点燃一支烟",
                       "快步穿过人群",         "坐在床边轻声啜泣",     "拿起{prop}仔细端详",  "回头露出一丝苦笑"};
const Words EXPRESSIONS = {"眼神坚定", "神情复杂", "眼眶微红", "嘴角带着笑意",
                           "面无表情", "惊慌失措", "若有所思", "强忍泪水"};
const Words LIGHTS = {"暖黄色台灯光", "冷蓝色月光从窗外洒入", "逆光剪影",          "霓虹灯映在湿漉漉的地面上",
                      "柔和的自然光", "昏暗的顶灯",           "手电筒光束来回晃动"};
const Words STYLES = {"电影感构图", "写实风格", "浅景深", "胶片颗粒感", "高对比度", "暖色调", "冷色调"};
const Words MOODS = {"压抑", "温暖", "紧张", "悲伤", "释然", "悬疑"};
const std::vector<std::pair<std::string, std::string>> LINES = {
    {"你终于来了。", "You finally came."},
    {"这件事，我不会再瞒着你了。", "I won't hide this from you any longer."},
    {"我们之间，还有什么好说的？", "What is left to say between us?"},
    {"别走，听我把话说完。", "Don't go. Let me finish."},
    {"当年的事，根本不是你想的那样。", "What happened back then is not what you think."},
    {"把东西交出来，我可以当作什么都没发生。", "Hand it over and I'll pretend nothing happened."},
    {"你知道我等这一天等了多久吗？", "Do you know how long I have waited for this day?"},
    {"对不起，是我错了。", "I'm sorry. I was wrong."},
    {"明天早上八点，码头见。", "Eight tomorrow morning, at the pier."},
    {"这块怀表，是你父亲留下的。", "This pocket watch was left by your father."},
};
const Words EMOTIONS = {"fluent", "sad", "angry", "happy", "surprised", "fearful", "calm"};

// Each draw advances the one generator, so an extra or dropped draw changes what is drawn after it
// from the same Picker. Ranges include both ends: chance(40) is true for 1 to 40 out of 1 to 100,
// chance(0) never and chance(100) always. A list given to one() must not be empty, since its range
// would then run from 0 to -1.
class Picker {
public:
    explicit Picker(unsigned seed) : rng_(seed) {}
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool chance(int percent) { return number(1, 100) <= percent; }
    const std::string& one(const Words& words) { return words[static_cast<size_t>(number(0, int(words.size()) - 1))]; }

private:
    std::mt19937 rng_;
};

std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    // The search resumes behind the inserted text, so a replacement that contains `what` is not
    // replaced again. `what` must not be empty, as an empty string would match without end.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string path_in(const QString& folder, const std::string& relative)
{
    return QDir(folder).filePath(QString::fromStdString(relative)).toStdString();
}

std::string padded(int n, int width)
{
    std::string s = std::to_string(n);
    // The difference is used only when positive, because a negative count cast to size_t would ask
    // for an enormous string. padded(7, 3) gives "007", while padded(1234, 3) stays "1234".
    return std::string(static_cast<size_t>(width > int(s.size()) ? width - int(s.size()) : 0), '0') + s;
}

std::string action(Picker& p, const std::string& other)
{
    // A prop is drawn even for a template without {prop}, so a call takes two draws whatever the
    // template.
    return replaced(replaced(p.one(ACTIONS), "{prop}", p.one(PROPS)), "{other}", other);
}

Json references(Picker& p, const QString& folder, int count, bool roles)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        // Names may repeat within a list. The paths are built as in synthetic_characters and
        // synthetic_prop_document, so a reference points to the same file as the entry of that
        // name there.
        const std::string& name = p.one(roles ? CHARACTERS : PROPS);
        list.push_back(
            roles ? Json{{"role_name", name}, {"img_path", path_in(folder, "资料文件/人物/" + name + "_多视角.jpg")}}
                  : Json{{"prop_name", name}, {"img_path", path_in(folder, "资料文件/物品/" + name + "_参考.jpg")}});
    }
    return list;
}

// Sentences that pad a beat of the story to its length.
const Words SCENERY = {"雨点顺着玻璃往下淌，街灯在水洼里碎成一片。", "墙上的挂钟走得很慢，每一声都听得清清楚楚。",
                       "远处传来几声狗叫，很快又被风声盖了过去。",   "桌上的茶早就凉了，杯沿还留着一圈淡淡的水痕。",
                       "走廊尽头的灯忽明忽暗，照得人影时长时短。",   "楼下有人在吵架，声音断断续续地飘上来。",
                       "空气里有一股潮湿的霉味，混着淡淡的烟草气。", "窗帘被风掀起一角，又轻轻落了回去。"};

constexpr size_t BEAT_LENGTH = 89;  // code points a beat reaches before it ends

size_t code_points(const std::string& utf8)
{
    // Bytes of the form 10xxxxxx continue a character and are left out: "雨。" takes six bytes and
    // counts as 2.
    size_t n = 0;
    for (const char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

int chapter_of(int shot)
{
    return shot / SHOTS_PER_CHAPTER;
}

std::string chapter_id(int chapter)
{
    // Ten chapters make a group: chapter 0 is "1-1", chapter 9 is "1-10" and chapter 10 is "2-1".
    return std::to_string(chapter / 10 + 1) + "-" + std::to_string(chapter % 10 + 1);
}

const std::string& chapter_scene(int chapter)
{
    // Places repeat after the 20 entries of SCENES, so chapter 20 returns to the place of chapter
    // 0; synthetic_scene_document relies on the same remainder to list a scene's chapters.
    return SCENES[static_cast<size_t>(chapter) % SCENES.size()];
}

// One beat of the story per shot, in order; a chapter's first beat names
// the camera positions its scene's set-ups stand at.
std::vector<std::string> story_beats(const SyntheticProjectSize& desc)
{
    // A stream of its own makes the beats depend on nothing but `desc`, so the separate calls for
    // the shots and for the screenplay agree word for word.
    Picker p(desc.seed + 4);
    std::vector<std::string> beats;
    beats.reserve(static_cast<size_t>(std::max(desc.shots, 0)));
    for (int i = 0; i < desc.shots; ++i) {
        const std::string who = p.one(CHARACTERS);
        const std::string other = p.one(CHARACTERS);
        std::string beat = i % SHOTS_PER_CHAPTER == 0 ? "镜头从门口缓缓推向窗边。" : "";
        beat += who + action(p, other) + "，" + p.one(EXPRESSIONS) + "。" + other + action(p, who) + "。";
        if (p.chance(50)) {
            const auto& line = LINES[static_cast<size_t>(p.number(0, int(LINES.size()) - 1))];
            beat += who + "低声说：“" + line.first + "”";
        }
        beat += "窗外" + p.one(WEATHERS) + "，" + chapter_scene(chapter_of(i)) + "里只剩下两个人的呼吸声。";
        // Whole sentences are added, so a beat ends at BEAT_LENGTH or somewhat above; one that is
        // already long enough gets none.
        while (code_points(beat) < BEAT_LENGTH)
            beat += p.one(SCENERY);
        beats.push_back(std::move(beat));
    }
    return beats;
}

// A shot's passage: its beat and the next one of its chapter (the previous
// one for the chapter's last shot), as neighbouring shots of one moment
// quote overlapping text.
std::string passage_of(const std::vector<std::string>& beats, int shot)
{
    const int count = static_cast<int>(beats.size());
    // Take a chapter of just three shots, 0 to 2: shot 0 quotes beats 0 and 1, shot 1 quotes 1 and
    // 2, and shot 2, being last, quotes 1 and 2 as well. A chapter of one shot quotes just its own
    // beat. The story's last shot also counts as the last of its chapter, so the final return
    // never reads past the end.
    const bool last_of_chapter = shot + 1 >= count || chapter_of(shot + 1) != chapter_of(shot);
    if (last_of_chapter)
        return shot > 0 && chapter_of(shot - 1) == chapter_of(shot)
                   ? beats[static_cast<size_t>(shot - 1)] + beats[static_cast<size_t>(shot)]
                   : beats[static_cast<size_t>(shot)];
    return beats[static_cast<size_t>(shot)] + beats[static_cast<size_t>(shot + 1)];
}

Json synthetic_shot(Picker& p, const QString& folder, int index, const std::string& passage)
{
    // Ids count in hundreds and have nothing to do with chapters: index 0 is "1-001", 99 is
    // "1-100" and 215 is "3-016".
    const std::string id = std::to_string(index / 100 + 1) + "-" + padded(index % 100 + 1, 3);
    const std::string who = p.one(CHARACTERS);
    const std::string other = p.one(CHARACTERS);
    const std::string& scene = chapter_scene(chapter_of(index));
    // This and the next three values are drawn once and kept, because the prompts and the separate
    // fields further down must name the same ones.
    const std::string shot_type = p.one(SHOT_TYPES);
    const std::string time = p.one(TIMES);
    const std::string weather = p.one(WEATHERS);
    const std::string move = p.one(CAMERA_MOVES);
    const std::string img_prompt = shot_type + "，" + time + "，" + weather + "，" + scene + "内，" + who +
                                   action(p, other) + "，" + p.one(EXPRESSIONS) + "，" + p.one(LIGHTS) + "，" +
                                   p.one(STYLES) + "，" + p.one(STYLES) + "，画面细节丰富，人物比例准确，8K高清";
    const int duration = p.chance(60) ? 6 : 10;

    Json shot = Json::object();
    shot["storyboard"] = id;
    shot["org_story_part"] = passage;
    shot["img_prompt"] = img_prompt;
    shot["video_prompt"] = move + "，" + who + action(p, other) + "，" + other + "在背景中" + action(p, who) +
                           "，镜头" + p.one(CAMERA_MOVES) + "，整体氛围" + p.one(MOODS) + "，时长" +
                           std::to_string(duration) + "秒";
    shot["img_role_list"] = references(p, folder, p.number(1, 3), true);
    // Copies of the image lists, not new draws, so that the frame and the video of a shot refer to
    // the same people and props.
    shot["video_role_list"] = shot["img_role_list"];
    shot["img_prop_list"] = references(p, folder, p.number(0, 2), false);
    shot["video_prop_list"] = shot["img_prop_list"];
    shot["sound_list"] = p.chance(50) ? Json::array({"雨声", "远处的汽笛声"}) : Json::array();
    Json lines = Json::array();
    // n counts down, so the first of three lines gets the audio suffix _3 and the last _1; a draw
    // of 0 leaves the list empty.
    for (int n = p.number(0, 3); n > 0; --n) {
        const auto& line = LINES[static_cast<size_t>(p.number(0, int(LINES.size()) - 1))];
        Json l = {{"speaker", p.chance(50) ? who : other},
                  {"emotion", p.one(EMOTIONS)},
                  {"ch_speech", line.first},
                  {"en_speech", line.second}};
        if (p.chance(40))
            l["ch_audio_path"] = path_in(folder, "台词音频/" + id + "_" + std::to_string(n) + ".mp3");
        lines.push_back(std::move(l));
    }
    shot["ve_speech_list"] = std::move(lines);
    shot["scene_name"] = scene;
    shot["in_out"] = p.chance(70) ? "内" : "外";
    shot["scene_image_path"] = path_in(folder, "资料文件/场景/" + scene + "_全景.jpg");
    shot["shot_type"] = shot_type;
    shot["camera_moves"] = move;
    shot["Period_style"] = "现代都市";
    shot["season"] = p.one(SEASONS);
    shot["weather"] = weather;
    shot["time_period"] = time;
    // About three shots in ten get an empty path, which collect_media_paths passes over, so they
    // stay without a picture even when media are written.
    shot["img_file_path"] =
        p.chance(70) ? path_in(folder, "首帧图片/" + id + "_seedream_16x9_2k_20260314_101500.jpg") : "";
    shot["ch_video_file_path"] =
        p.chance(40) ? path_in(folder, "视频片段/" + id + "_kling_16x9_20260314_113000.mp4") : "";
    if (p.chance(50))
        shot["final_img_prompt"] = "参考@image1中" + who + "的外貌与服装，参考@image2的场景布局。" + img_prompt +
                                   "。保持人物面部特征一致，服装细节与参考图相同，背景透视正确。";
    Json others = Json::array();
    for (int n = p.number(0, 2); n > 0; --n)
        others.push_back({{"img_name", "参考" + std::to_string(n)},
                          {"filepath", path_in(folder, "参考图片/" + id + "_" + std::to_string(n) + ".jpg")}});
    shot["other_reference_images"] = std::move(others);
    shot["duration"] = duration;
    return shot;
}

}  // namespace

Json synthetic_shots(const SyntheticProjectSize& desc, const QString& folder)
{
    Picker p(desc.seed);
    const std::vector<std::string> beats = story_beats(desc);
    Json shots = Json::array();
    // Shots are drawn one after another from one stream, so a larger project with the same seed
    // begins with the shots of a smaller one, apart from the folder in their paths and perhaps the
    // passage of the smaller one's last shot.
    for (int i = 0; i < desc.shots; ++i)
        shots.push_back(synthetic_shot(p, folder, i, passage_of(beats, i)));
    return shots;
}

Json synthetic_task_list(int tasks, int shots, const QString& storyboard,
                         const std::function<const char*(int)>& status_of)
{
    Json list = Json::array();
    // `shots` must not be 0 when there are tasks, as it is a divisor below. Five tasks over two
    // shots get the shot indexes 0, 1, 0, 1, 0, and tasks 0 and 3 are videos.
    for (int i = 0; i < tasks; ++i) {
        Json t =
            generation_tasks::create_task(i % 3 == 0 ? QStringLiteral("video") : QStringLiteral("image"),
                                          {{"shot_index", i % shots},
                                           {"json_path", storyboard.toStdString()},
                                           {"model", "seedream-4"},
                                           {"save_path", "/projects/a/首帧图片/shot_" + std::to_string(i) + ".jpg"},
                                           {"prompt", "场景参考图：@image1 是场景的参考图；天气：晴天；"}});
        t["status"] = status_of(i);
        list.push_back(std::move(t));
    }
    return list;
}

QString synthetic_screenplay(const SyntheticProjectSize& desc)
{
    const std::vector<std::string> beats = story_beats(desc);
    std::string text = "# 合成项目\n";
    for (int i = 0; i < static_cast<int>(beats.size()); ++i) {
        // The heading carries the id that synthetic_scene_document lists under applicable_to; the
        // first one reads "### 1-1 · 老城区巷口".
        if (i % SHOTS_PER_CHAPTER == 0)
            text += "\n### " + chapter_id(chapter_of(i)) + " · " + chapter_scene(chapter_of(i)) + "\n";
        text += "\n" + beats[static_cast<size_t>(i)] + "\n";
    }
    return QString::fromStdString(text);
}

Json synthetic_scene_document(const SyntheticProjectSize& desc, const QString& folder)
{
    Picker p(desc.seed + 1);
    // Rounds up so that a last, partly filled chapter counts: one shot makes one chapter, and no
    // shots make none.
    const int chapter_count = (desc.shots + SHOTS_PER_CHAPTER - 1) / SHOTS_PER_CHAPTER;
    Json scenes = Json::array();
    for (int s = 0; s < desc.scenes; ++s) {
        // The first 20 scenes have the plain names and later ones add a suffix: scene 20 is
        // "老城区巷口·夜".
        const std::string name = SCENES[static_cast<size_t>(s) % SCENES.size()] + (s < int(SCENES.size()) ? "" : "·夜");
        // The chapters set in this scene's place.
        Json chapters = Json::array();
        // The same remainder as in chapter_scene: with 45 chapters, scene 3 gets chapters 3, 23
        // and 43, and so does scene 23. A place that no chapter uses gets an empty list.
        for (int k = s % int(SCENES.size()); k < chapter_count; k += int(SCENES.size()))
            chapters.push_back(chapter_id(k));
        Json setups = Json::array();
        const int count = p.number(3, 6);
        for (int c = 0; c < count; ++c) {
            // There are at most six set-ups, so the letters run from A to F; the third one of
            // scene 0 is "S1-C".
            const std::string id = "S" + std::to_string(s + 1) + "-" + std::string(1, char('A' + c));
            setups.push_back({{"shot_id", id},
                              {"shot_type", p.one(SHOT_TYPES)},
                              {"camera_angle", p.chance(50) ? "平视" : "俯视"},
                              {"camera_position", p.chance(50) ? "门口" : "窗边"},
                              {"camera_direction", p.chance(50) ? "朝东" : "朝北"},
                              {"applicable_to", chapters},
                              {"prompt", name + "，" + p.one(LIGHTS) + "，" + p.one(STYLES) + "，无人物，空镜"},
                              {"img_file_path", path_in(folder, "场景机位图/" + name + "_" + id + ".jpg")},
                              {"images", Json::array()}});
        }
        scenes.push_back({{"scene_name", name},
                          {"era", "现代"},
                          {"design_style", "写实都市，" + p.one(STYLES)},
                          {"color_palette", p.chance(50) ? "青灰与暖黄" : "低饱和冷色"},
                          {"whole_view_prompt", name + "的全景，" + p.one(TIMES) + "，" + p.one(WEATHERS) + "，" +
                                                    p.one(LIGHTS) + "，空间层次分明，陈设细节丰富，无人物"},
                          {"whole_view_img_file_path", path_in(folder, "场景全景图/" + name + ".jpg")},
                          {"images", Json::array()},
                          {"camera_setups", std::move(setups)}});
    }
    return {{"project", "合成项目"},
            {"era", "现代"},
            {"global_rules", "写实风格，人物比例准确"},
            {"scenes", std::move(scenes)}};
}

Json synthetic_characters(const SyntheticProjectSize& desc, const QString& folder)
{
    Picker p(desc.seed + 2);
    Json list = Json::array();
    for (int i = 0; i < desc.characters; ++i) {
        // From the 25th character on the index is appended, which keeps names and file paths
        // distinct: index 24 becomes "林晚秋24". The first 24 are the names that shots refer to.
        const std::string name = CHARACTERS[static_cast<size_t>(i) % CHARACTERS.size()] +
                                 (i < int(CHARACTERS.size()) ? "" : std::to_string(i));
        list.push_back({{"name", name},
                        {"image_prompt",
                         name + "，二十多岁，黑色长发，身穿米色风衣，" + p.one(EXPRESSIONS) + "，全身站姿，纯色背景"},
                        {"background", "在" + p.one(SCENES) + "长大，十年前离开家乡，如今回来寻找当年的真相。"},
                        {"personality", p.chance(50) ? "外冷内热，做事果断" : "温和隐忍，心思细腻"},
                        {"voice_characteristics", "声音低沉，语速偏慢"},
                        {"voice_label_ch", "青年女声"},
                        {"voice_label_en", "young female"},
                        {"costume_image_file_path", path_in(folder, "资料文件/人物/" + name + "_定妆.jpg")},
                        {"img_file_path", path_in(folder, "资料文件/人物/" + name + "_多视角.jpg")},
                        {"other_reference_images", Json::array()}});
    }
    return list;
}

Json synthetic_prop_document(const SyntheticProjectSize& desc, const QString& folder)
{
    Picker p(desc.seed + 3);
    Json props = Json::array();
    for (int i = 0; i < desc.props; ++i) {
        // Index 19 still has a plain name, index 20 becomes "旧怀表2号" and index 40 "旧怀表3号", so no
        // name or path occurs twice.
        const std::string name = PROPS[static_cast<size_t>(i) % PROPS.size()] +
                                 (i < int(PROPS.size()) ? "" : std::to_string(i / int(PROPS.size()) + 1) + "号");
        props.push_back({{"prop_name", name},
                         {"usage", "剧情关键道具，多次出现"},
                         {"design", "做旧质感，边角有磨损"},
                         {"color", p.chance(50) ? "深棕色" : "银灰色"},
                         {"prompt", name + "，静物特写，" + p.one(LIGHTS) + "，纯色背景，细节清晰"},
                         {"img_file_path", path_in(folder, "资料文件/物品/" + name + "_参考.jpg")},
                         {"three_view_img_file_path", path_in(folder, "资料文件/物品/" + name + "_三视图.jpg")}});
    }
    return {{"project", "合成项目"}, {"global_rules", "写实风格"}, {"props", std::move(props)}};
}

SyntheticProject write_synthetic_project(const QString& folder, const SyntheticProjectSize& desc)
{
    const QDir dir(folder);
    SyntheticProject project;
    project.project_file = dir.filePath(QStringLiteral("合成项目.aiproj"));
    project.storyboard = dir.filePath(QStringLiteral("合成项目_分镜.json"));
    project.scene = dir.filePath(QStringLiteral("资料文件/场景资源.json"));
    project.character = dir.filePath(QStringLiteral("资料文件/人物资源.json"));
    project.prop = dir.filePath(QStringLiteral("资料文件/物品资源.json"));
    project.script = dir.filePath(QStringLiteral("剧本.md"));
    JsonHandler::save_json(project.storyboard, synthetic_shots(desc, folder));
    JsonHandler::save_json(project.scene, synthetic_scene_document(desc, folder));
    JsonHandler::save_json(project.character, synthetic_characters(desc, folder));
    JsonHandler::save_json(project.prop, synthetic_prop_document(desc, folder));
    write_file_atomic(project.script, synthetic_screenplay(desc).toUtf8());
    Json file = {{"project_name", "合成项目"},
                 {"files",
                  {{"storyboard", project.storyboard.toStdString()},
                   {"scene", project.scene.toStdString()},
                   {"character", project.character.toStdString()},
                   {"prop", project.prop.toStdString()},
                   {"script", project.script.toStdString()}}},
                 {"global_rules", ""},
                 {"era", "现代"},
                 {"narration_voice_ch", ""},
                 {"narration_voice_en", ""}};
    save_project(project.project_file, file);
    return project;
}

namespace {

// A picture that does not compress to nothing: gradients, bands and text,
// so decoding it costs what a generated 2K frame costs.
QByteArray synthetic_jpeg()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        // Format_RGB32 stores one QRgb per pixel, which is what makes the cast valid. The pixel at
        // x = 10, y = 20 gets red 130, green 30 and blue 2.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y * 3) % 256, (x ^ y) % 256, (x * y / 97) % 256);
    }
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(48);
    painter.setFont(font);
    for (int row = 0; row < 12; ++row)
        painter.drawText(40, 80 + row * 80, QStringLiteral("合成项目 首帧 %1").arg(row));
    painter.end();
    // Declared before the buffer, which writes into it through a pointer and so must not outlive
    // it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

void collect_media_paths(const Json& value, const QString& root, QStringList& out)
{
    if (value.is_object() || value.is_array()) {
        for (const auto& item : value)
            collect_media_paths(item, root, out);
        return;
    }
    if (!value.is_string())
        return;
    const QString path = QString::fromStdString(value.get<std::string>());
    // A plain comparison of text: `root` is absolute, so the project must have been written with
    // an absolute folder in the same spelling, or nothing matches. Audio paths end in .mp3 and are
    // left out.
    if (path.startsWith(root) && (path.endsWith(QLatin1String(".jpg")) || path.endsWith(QLatin1String(".mp4"))))
        out.append(path);
}

}  // namespace

int write_synthetic_media(const SyntheticProject& project, const QString& folder)
{
    const QDir dir(folder);
    const QString picture = dir.filePath(QStringLiteral("media_source.jpg"));
    const QString video = dir.filePath(QStringLiteral("media_source.mp4"));
    write_file_atomic(picture, synthetic_jpeg());
    const std::string clip = sim::GatewaySim::mp4();
    // The size is passed along because the clip is binary, and a length taken up to the first zero
    // byte could cut it short.
    write_file_atomic(video, QByteArray(clip.data(), static_cast<int>(clip.size())));
    QStringList paths;
    // Only the storyboard is read, so files named solely by the scene, character or prop documents
    // stay missing.
    collect_media_paths(JsonHandler::read_json(project.storyboard), QDir(folder).absolutePath(), paths);
    int filled = 0;
    for (const QString& path : paths) {
        // Shots share reference pictures, so a path can come up many times, yet it is made and
        // counted once. A second run after a complete one creates nothing and returns 0.
        if (QFileInfo::exists(path))
            continue;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Linked files share one content with their source, so a change written in place to one of
        // them shows in the others linked to it.
        const QString source = path.endsWith(QLatin1String(".mp4")) ? video : picture;
        // A hard link costs no space; a copy where links are not possible.
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(path).constData()) == 0 ||
            QFile::copy(source, path))
            ++filled;
    }
    return filled;
}

}  // namespace cq::bench
