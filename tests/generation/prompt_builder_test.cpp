/*
 * Checks the prompt text and the list of reference pictures that the builders make from a JSON
 * record, side by side, because "@imageN" in the text has to mean the Nth file sent. One table
 * drives all the builders: each case installs or removes a template file, expands "$D" to the
 * folder of real pictures, builds both halves and compares them line by line and in order. The
 * later tests take the numbering, duplicate and default-row helpers on their own. Template state
 * is reset around each test and after each template change, so no case works with the sections of
 * the one before.
 */
#include "generation/prompt_builder.h"
#include "data/app_paths.h"
#include "data/data_records.h"
#include "data/prompt_template.h"
#include "support/test_utils.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace pt = cq::prompt_template;
using cq::Json;

namespace {

using Lines = std::vector<std::string>;

// Expected in the built-in whole-view and special-view prompts, after the scene's fields and
// before its own prompt text. Camera prompts don't carry it, and a prompt made from a template
// section has only what the section says.
const char* const kCompass =
    "方位约定：画面一律按上北下南、左西右东理解（图片上方为北、下方为南、左侧为西、右侧为东），所有方位描述与生成均以此"
    "为准；";
// The blanks around the common prompt are deliberate: the expected lines hold it trimmed. Where a
// builder uses both values they close the prompt, common before negative. The costume and prop
// cases pass these settings too, but build() doesn't hand them on, so neither text is expected
// there.
const char* const kSettings = R"({"common_prompt":" 电影质感 ","negative_prompt":"无水印"})";

// Breaks a prompt into lines so that a failed comparison shows which line differs.
Lines split(const QString& text)
{
    Lines out;
    // Splitting an empty QString would give one empty line. Returning early lets an empty prompt
    // equal the empty list that the "empty section" case expects.
    if (text.isEmpty())
        return out;
    for (const QString& l : text.split(QLatin1Char('\n')))
        out.push_back(l.toStdString());
    return out;
}

using cq::test::utf8;

// Pictures that exist live in a temporary folder named "$D" in the tables;
// "$D/missing.jpg" never exists. Templates go into a program folder of their own.
class Builders : public ::testing::Test {
protected:
    // Every picture the tables treat as present has to be listed here, since a path without a file
    // is left out of both the numbering and the files. The bytes are no real image; existence is
    // what these tests need.
    void SetUp() override
    {
        for (const char* name : {"scene.jpg", "a.jpg", "b.jpg", "p.jpg", "tail.jpg", "o1.jpg", "o2.jpg", "first.jpg",
                                 "wv.jpg", "se.jpg", "nw.jpg", "costume.jpg", "prop.jpg"})
            cq::test::write_bytes(pictures_.file(QString::fromLatin1(name)), "jpg");
        pt::reset_for_tests();
    }
    void TearDown() override { pt::reset_for_tests(); }

    // Makes the given text the program's template file, or removes the file for nullptr so that
    // the built-in text applies. Passing nullptr matters after a case that did write one, because
    // the program folder lasts for the whole test.
    void use_template(const char* text)
    {
        const QString path = QDir(program_.path()).filePath(pt::TEMPLATE_FILE_NAME);
        if (text)
            cq::test::write_text(path, QString::fromUtf8(text));
        else
            QFile::remove(path);
        // Comes after the file has changed, so that the next build starts from the new file and
        // not from sections loaded for an earlier case.
        pt::reset_for_tests();
    }

    // Puts the real folder in place of "$D", for example "$D/a.jpg" becomes the full path of a.jpg
    // in the temporary folder.
    std::string with_dir(const char* text) const
    {
        return QString::fromUtf8(text).replace(QStringLiteral("$D"), pictures_.path()).toStdString();
    }
    // The folder is put in before parsing and without JSON escaping, so its path must hold no
    // backslash or quote.
    Json record(const char* text) const { return Json::parse(with_dir(text)); }
    // Expected prompt lines need the same replacement as the file lists: the video template case
    // prints the first frame's path inside the text.
    Lines with_dir(const Lines& l) const
    {
        Lines out;
        for (const std::string& s : l)
            out.push_back(with_dir(s.c_str()));
        return out;
    }

    cq::test::TempDir pictures_;
    cq::test::TempDir program_;
    // Must stay below program_: members are initialised in the order they are declared, and this
    // one reads program_'s path. It is also destroyed first, before the folder it points to.
    cq::test::ProgramDirOverride program_dir_{program_.path()};
};

// One value for each builder and its matching file list; a new value needs its own branch in
// build().
enum class Kind { FinalImg, Video, WholeView, MultiView, Camera, Costume, MultiAngle, PropImage, ThreeView };

// One row of the golden table: the input, the template in force, and the two results that have to
// agree with each other.
struct Case {
    const char* name;
    Kind kind;
    const char* record;  // camera: {"scene", "camera"}; special view: {"scene", "view", "refs"}
    const char* settings;
    // A template without the section a builder looks for also leaves the built-in text, which is a
    // different case from a section that yields nothing: that one gives an empty prompt.
    const char* template_text;  // nullptr: no template file
    // One entry per line of the prompt, so an entry must not contain a line break itself.
    Lines prompt;
    // In the order sent, repeats included, because the position in this list is what the numbers
    // in the text refer to.
    Lines files;
};

struct Built {
    QString prompt;
    QStringList files;
};

// Runs a builder and the function that lists its files on the same record. The two work
// separately, so a change to how one of them skips or orders pictures shows up here as a mismatch.
Built build(Kind kind, const Json& rec, const Json& settings)
{
    switch (kind) {
    case Kind::FinalImg:
        // An empty img_role_list falls back to the older role_list. Each role keeps its own number
        // even when two share a picture: with the scene as 1, a.jpg is sent twice, as 2 and 3.
        // Special views, in contrast, send a repeated file once.
        return {cq::build_final_img_prompt(rec, settings), cq::final_img_reference_files(rec)};
    case Kind::Video: {
        // A copy, because build_video_prompt takes the shot by reference and stores its text in
        // it, while rec is const and is needed unchanged for the file list.
        Json shot = rec;
        // Spoken entries typed VO, 画外音 or 心理活动 are left out, after trimming the type but with
        // letter case respected, so "vo" is still spoken. Blank speech, blank sounds and plain
        // numbers in these lists add nothing. The first key that is present and not null decides:
        // an empty ve_speech_list hides a filled speech_list.
        const QString text = cq::build_video_prompt(shot, settings);
        // The stored text must equal the returned one. The "<unset>" default makes a builder that
        // forgot to store it fail, even when the prompt is empty.
        EXPECT_EQ(shot.value("video_prompt_text_ch", std::string("<unset>")), text.toStdString());
        // The tail frame is no reference for a video: the first video case sets
        // tail_frame_ref_path, yet it appears in neither the text nor the files. In a first frame
        // the same key takes a number, between the props and the other pictures.
        return {text, cq::video_reference_files(rec)};
    }
    case Kind::WholeView:
        return {cq::build_scene_whole_view_prompt(rec, settings), cq::scene_whole_view_reference_files(rec)};
    case Kind::MultiView: {
        const Json& scene = rec["scene"];
        const QString view = QString::fromStdString(rec["view"].get<std::string>());
        // A record without "refs" passes null, which makes the builder use the view's default
        // rows. An explicit empty list is kept as it is and sends no pictures.
        const Json refs = rec.value("refs", Json());
        const QStringList prompts = cq::build_scene_multi_view_prompts(scene, view, settings, refs);
        EXPECT_LE(prompts.size(), 1);
        // Has to pick the rows the builder itself used, otherwise the files would belong to
        // another set of numbers than the text.
        const Json rows = refs.is_null() ? cq::get_scene_multi_view_default_refs(scene, view) : refs;
        return {prompts.isEmpty() ? QStringLiteral("<none>") : prompts.first(), cq::reference_entry_files(rows)};
    }
    case Kind::Camera:
        // Unnamed set-up pictures are counted within their own group, and only if they exist. With
        // the whole view as @image1 and the first set-up picture missing, the second becomes
        // @image2 but is called 参考图1.
        return {cq::build_camera_image_prompt(rec["scene"], rec["camera"], settings),
                cq::camera_image_reference_files(rec["scene"], rec["camera"])};
    case Kind::Costume:
        // No main picture comes first here, so the other reference pictures start at @image1; the
        // prop picture below works the same way.
        return {cq::build_character_costume_prompt(rec), cq::other_reference_files(rec)};
    case Kind::MultiAngle:
        // The fixed text speaks of the costume picture as @image1, so the other reference pictures
        // start at @image2. The three-view prompt does the same with the prop's own picture.
        return {cq::build_character_multi_angle_prompt(rec), cq::character_multi_angle_reference_files(rec)};
    case Kind::PropImage:
        return {cq::build_prop_image_prompt(rec), cq::other_reference_files(rec)};
    case Kind::ThreeView:
        return {cq::build_prop_three_view_prompt(rec), cq::prop_three_view_reference_files(rec)};
    }
    // Every Kind has returned by now; this gives the function a value on the path that compilers
    // still see after the switch.
    return {};
}

// Fixed closing lines, expected even for a null record. Names of other reference pictures come
// before them.
const Lines kMultiAngleLines = {
    "根据参考图@image1中的这个人物生成横向4宫格人物图片，4宫格背景都是绿幕，写实仿真人风格照片质量，图片比例为16:9，：",
    "左1为：人物面部大特写",
    "左2为：人物全身照（从头到脚）侧面视图，并在人物身体旁边绘制一条垂直的身高标尺，标尺带有清晰的刻度线和数字标记，从"
    "脚底到头顶完整显示人物身高，风格简洁不遮挡人物主体",
    "左3为：人物全身照（从头到脚）正面视图",
    "左4为：人物全身照（从头到脚）背面视图",
};
const Lines kThreeViewLines = {
    "根据参考图@image1中的这个物品生成横向3宫格物品图片，3宫格背景都是白底图，风格同参考图@"
    "image1风格照片质量，图片比例为16:9，：",
    "左1为：物品正视图（@image1所示角度）",
    "左2为：物品俯视图",
    "左3为：物品侧视图",
};
// Last line of the built-in costume prompt, and all of it when the record sets nothing.
const char* const kCostumeRule =
    "要求：单人全身定妆照，正面站立，完整展示头部到脚部，纯色背景，写实仿真人风格照片质量，影视级光影，4K超高清。";
const char* const kPropRule = "要求：物品单独展示，纯色背景，影视级写实风格，4K超高清，完整清晰无遮挡。";

// Takes the first list by value, so the table can pass a braced list or a shared constant and the
// constant stays unchanged.
Lines concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The lines for a view follow the scene's own prompt text and come before the common and negative
// prompts, which is why the top_down case nests two concat calls.
const Lines kTopDownLines = {
    "请基于参考图@"
    "image1中的场景，并结合其它参考图（东南角、西北角45度俯视立体图，如有提供），生成一张正上方垂直俯视图。",
    "要求：相机位于场景正上方，镜头垂直向下90度拍摄，呈现场景的平面布局；",
    "画面需清晰展示场景内各区域、家具、道具的俯视轮廓与相对位置；",
    "风格与原场景保持一致，构图居中，线条规整，无透视变形；",
};
const Lines kSeLines = {
    "请基于参考图@image1中的场景，生成一张东南角45度俯视立体场景图。",
    "要求：相机位于场景东南方向的外部角落，以约45度俯角向下拍摄，呈现场景的三维空间感与纵深；",
    "画面要清晰展示场景的布局、家具、道具及空间关系；",
    "风格与原场景保持一致，光线自然，透视准确，无明显畸变；",
};
const Lines kCenterQuadLines = {
    "请基于参考图@"
    "image1中的场景，并结合其它参考图（东南角、西北角45度俯视立体图，如有提供），在一张图片内绘制2×2四宫格，展示从场景"
    "正中心向东南西北四个方向平行拍摄的视角。",
    "相机高度距离地面约1.5米，图片布局为2行2列：",
    "左上：相机位于场景正中心，高度1.5米，水平朝向正东平行拍摄；",
    "右上：相机位于场景正中心，高度1.5米，水平朝向正南平行拍摄；",
    "左下：相机位于场景正中心，高度1.5米，水平朝向正西平行拍摄；",
    "右下：相机位于场景正中心，高度1.5米，水平朝向正北平行拍摄；",
    "要求：每个子画面构图水平稳定、透视平行，无强烈畸变；光线与风格与原场景保持一致；",
    "四个子画面之间用细线分隔，各子画面内容完整，不重叠不裁切；",
};

// Numbers run on through the groups without gaps, and a picture that doesn't exist takes none. In
// the first case the scene is 1, the two roles 2 and 3, the prop 4, the tail frame 5 and the other
// pictures 6 and 7; the eighth, whose file is missing, appears in neither the text nor the seven
// files.
TEST_F(Builders, GoldenPromptsAndReferences)
{
    // The upper blocks run without a template and fix the built-in text, including its defaults:
    // an absent weather, or one given as 0, reads 晴天. The last block takes the text from template
    // sections, while the files still follow the record alone. There {next_index} continues after
    // the pictures already counted, so a video with a first frame prints 2 and a prop without
    // pictures 1. A special view needs its own section besides the header; with the header alone
    // the built-in text stays.
    const Case cases[] = {
        // --- first frame ---
        {"first frame: every group present, numbered without gaps",
         Kind::FinalImg,
         R"({
            "scene_name":"客栈","scene_image_path":"$D/scene.jpg",
            "img_role_list":[{"role_name":"甲","img_path":"$D/a.jpg"},{"img_path":"$D/b.jpg"}],
            "img_prop_list":[{"prop_name":"剑","img_path":"$D/p.jpg"}],
            "tail_frame_ref_path":"$D/tail.jpg",
            "other_reference_images":["$D/o1.jpg",{"img_name":"手稿","filepath":"$D/o2.jpg"},{"img_name":"丢失","filepath":"$D/missing.jpg"}],
            "Period_style":"唐代","season":"秋","weather":"雨","time_period":"夜","shot_type":"近景","in_out":"内景",
            "img_prompt":"  甲拔剑  "})",
         kSettings,
         nullptr,
         {"场景参考图：",
          " @image1:是场景 客栈 的参考图；",
          "人物参考图：",
          "@image2:是人物 甲 的多视角参考图；",
          "@image3:是人物 未知 的多视角参考图；",
          "物品参考图：",
          "@image4:是物品 剑 的参考图；",
          "上一镜尾帧参考图：",
          "@image5:是上一镜尾帧；",
          "其它参考图：",
          "@image6:是 其它参考图；",
          "@image7:是 手稿；",
          "时代风格：唐代；",
          "季节：秋；",
          "天气：雨；",
          "时段：夜；",
          "景别：近景；",
          "场景：客栈；",
          "内景；",
          "甲拔剑",
          "电影质感",
          "无水印"},
         {"$D/scene.jpg", "$D/a.jpg", "$D/b.jpg", "$D/p.jpg", "$D/tail.jpg", "$D/o1.jpg", "$D/o2.jpg"}},
        {"first frame: absent scene picture and absent role take no number",
         Kind::FinalImg,
         R"({
            "scene_name":"客栈","scene_image_path":"$D/missing.jpg",
            "img_role_list":[{"role_name":"甲","img_path":"$D/missing.jpg"},{"role_name":"乙","img_path":"$D/a.jpg"}]})",
         "{}",
         nullptr,
         {"人物参考图：", "@image1:是人物 乙 的多视角参考图；", "天气：晴天；", "时段：白天；", "景别：中景；",
          "场景：客栈；"},
         {"$D/a.jpg"}},
        {"first frame: legacy lists, unnamed scene, a repeated picture, odd entries",
         Kind::FinalImg,
         R"({
            "scene_image_path":" $D/scene.jpg ","img_role_list":[],
            "role_list":[{"name":"丙","img_path":"$D/a.jpg"},{"role_name":"丁","img_path":"$D/a.jpg"}],
            "prop_list":["剑",{"name":"盾","img_path":"$D/p.jpg"}],"weather":0,"in_out":null})",
         "{}",
         nullptr,
         {"场景参考图：", " @image1:是场景的参考图；", "人物参考图：", "@image2:是人物 丙 的多视角参考图；",
          "@image3:是人物 丁 的多视角参考图；", "物品参考图：", "@image4:是物品 盾 的参考图；", "天气：晴天；",
          "时段：白天；", "景别：中景；"},
         {"$D/scene.jpg", "$D/a.jpg", "$D/a.jpg", "$D/p.jpg"}},
        {"first frame: nothing set, wrong types",
         Kind::FinalImg,
         R"({"img_role_list":"甲","role_list":{"a":1},"other_reference_images":{"x":"$D/a.jpg"}})",
         R"({"negative_prompt":"无水印"})",
         nullptr,
         {"天气：晴天；", "时段：白天；", "景别：中景；", "无水印"},
         {}},
        // --- video ---
        {"video: every group, spoken lines and sounds",
         Kind::Video,
         R"({
            "img_file_path":"$D/first.jpg",
            "video_role_list":[{"role_name":"张三","img_path":"$D/a.jpg"}],
            "video_prop_list":[],"prop_list_video":[{"prop_name":"剑","img_path":"$D/p.jpg"}],
            "other_reference_images":[{"img_name":"气氛","filepath":"$D/o1.jpg"}],
            "tail_frame_ref_path":"$D/tail.jpg",
            "scene_name":"客栈","Period_style":"唐代","weather":"雨","camera_moves":"推镜","in_out":"内景","video_prompt":"两人对峙",
            "ve_speech_list":[
              {"speaker":"张三","emotion":"愤怒","ch_speech":"你好"},
              {"speaker":"李四","ch_speech":"再见"},
              {"type":"VO","ch_speech":"旁白"},
              {"type":"vo","ch_speech":"小写"},
              "  独白 ", "   ",
              {"role":"王五","mood":"开心","speech":"哈哈"},
              {"type":" 画外音 ","content":"外"},
              {"type":"心理活动","ch_speech":"想"},
              5,
              {"speaker":"赵六","ch_speech":"   "}],
            "sound_list":[{"sound_desc":"雷声"},"雨声",{"name":"  "},{"sound_name":"风声"},3]})",
         kSettings,
         nullptr,
         {"场景参考图：",
          " @image1:是 首帧图片；",
          "人物参考图：",
          "@image2:是人物 张三 的多视角参考图；",
          "物品参考图：",
          "@image3:是物品 剑 的参考图；",
          "其它参考图：",
          "@image4:是 气氛；",
          "时代风格：唐代；",
          "天气：雨；",
          "时段：白天；",
          "景别：中景；",
          "运镜：推镜；",
          "场景：客栈；",
          "内景",
          "两人对峙",
          "张三愤怒的说：\"你好\"",
          "李四说：\"再见\"",
          "说：\"小写\"",
          "说：\"独白\"",
          "王五开心的说：\"哈哈\"",
          "【音效】",
          "雷声，雨声，风声",
          "电影质感",
          "无水印"},
         {"$D/first.jpg", "$D/a.jpg", "$D/p.jpg", "$D/o1.jpg"}},
        {"video: missing first frame, first present speech key wins, blank sounds",
         Kind::Video,
         R"({
            "img_file_path":"$D/missing.jpg","video_role_list":[{"role_name":"甲","img_path":"$D/a.jpg"}],
            "ve_speech_list":[],"speech_list":[{"speaker":"甲","ch_speech":"不该出现"}],
            "sound_list":[{"sound_desc":" "},"",{"name":null}]})",
         "{}",
         nullptr,
         {"人物参考图：", "@image1:是人物 甲 的多视角参考图；", "天气：晴天；", "时段：白天；", "景别：中景；"},
         {"$D/a.jpg"}},
        {"video: a null key is skipped, a plain string is one line",
         Kind::Video,
         R"({"ve_speech_list":null,"speech_list":"  你好  "})",
         "{}",
         nullptr,
         {"天气：晴天；", "时段：白天；", "景别：中景；", "说：\"你好\""},
         {}},
        // --- scene whole view ---
        {"whole view: names, absent and bare entries",
         Kind::WholeView,
         R"({
            "scene_name":"客栈",
            "images":[{"filepath":"$D/missing.jpg"},{"filepath":"$D/a.jpg"},{"img_name":"正门","filepath":"$D/b.jpg"},"$D/scene.jpg"],
            "other_reference_images":["$D/o1.jpg"],
            "era":"唐","design_style":"古风","color_palette":"暖","whole_view_prompt":"大堂"})",
         kSettings,
         nullptr,
         {"场景参考图：", "@image1:是场景 客栈 的参考图（参考图1）；", "@image2:是场景 客栈 的参考图（正门）；",
          "@image3:是场景 客栈 的参考图（参考图3）；", "其它参考图：", "@image4:是 其它参考图；", "场景：客栈；",
          "时代：唐；", "设计风格：古风；", "色调：暖；", kCompass, "大堂", "电影质感", "无水印"},
         {"$D/a.jpg", "$D/b.jpg", "$D/scene.jpg", "$D/o1.jpg"}},
        {"whole view: unnamed scene",
         Kind::WholeView,
         R"({"images":[{"filepath":"$D/a.jpg"}]})",
         "{}",
         nullptr,
         {"场景参考图：", "@image1:是场景 当前场景 的参考图（参考图1）；", kCompass},
         {"$D/a.jpg"}},
        {"whole view: empty scene", Kind::WholeView, "{}", "{}", nullptr, {kCompass}, {}},
        // --- special views ---
        {"top_down: the missing south-east view is skipped",
         Kind::MultiView,
         R"({"view":"top_down","scene":{
            "scene_name":"客栈","whole_view_img_file_path":"$D/wv.jpg",
            "multi_view_nw_45_overlook_img_file_path":"$D/nw.jpg","era":"唐","whole_view_prompt":"大堂"}})",
         kSettings,
         nullptr,
         concat({"@image1:是场景「客栈」的全景参考图，请以此场景为基础生成以下视角的图片；",
                 "@image2:是西北角45°俯视立体图；", "场景：客栈；", "时代：唐；", kCompass, "大堂"},
                concat(kTopDownLines, {"电影质感", "无水印"})),
         {"$D/wv.jpg", "$D/nw.jpg"}},
        {"se_45: a repeated row is sent once; bare and unnamed rows take the file name",
         Kind::MultiView,
         R"({"view":"se_45_overlook","scene":{"whole_view_img_file_path":"$D/wv.jpg"},"refs":[
            {"name":"场景全景图","path":"$D/wv.jpg"},{"name":"再次","path":"$D/wv.jpg","removable":true},
            "$D/a.jpg",{"name":"","path":" $D/b.jpg "},{"name":"缺","path":"$D/missing.jpg"}]})",
         "{}",
         nullptr,
         concat({"@image1:是场景的全景参考图，请以此场景为基础生成以下视角的图片；", "@image2:是a.jpg；",
                 "@image3:是b.jpg；", kCompass},
                kSeLines),
         {"$D/wv.jpg", "$D/a.jpg", "$D/b.jpg"}},
        {"center_quad: the first line stands even without any picture",
         Kind::MultiView,
         R"({"view":"center_quad","scene":{"scene_name":"客栈"},"refs":[]})",
         "{}",
         nullptr,
         concat({"@image1:是场景「客栈」的全景参考图，请以此场景为基础生成以下视角的图片；", "场景：客栈；", kCompass},
                kCenterQuadLines),
         {}},
        {"an unknown view gives no prompt",
         Kind::MultiView,
         R"({"view":"side","scene":{"scene_name":"客栈"}})",
         "{}",
         nullptr,
         {"<none>"},
         {}},
        // --- camera set-ups ---
        {"camera: every field",
         Kind::Camera,
         R"({
            "scene":{"scene_name":"客栈","era":"唐","design_style":"古风","color_palette":"暖","whole_view_img_file_path":"$D/wv.jpg"},
            "camera":{"shot_id":"S1-A","shot_type":"近景","camera_angle":"平视","camera_position":"门口","camera_direction":"朝北",
              "prompt":"掌柜","images":[{"filepath":"$D/missing.jpg"},{"filepath":"$D/a.jpg"},{"img_name":"柜台","filepath":"$D/b.jpg"}],
              "other_reference_images":["$D/o1.jpg"]}})",
         kSettings,
         nullptr,
         {"场景参考图：", " @image1:是场景 客栈 的全景参考图；", "机位参考图：", "@image2:是机位 参考图1 的参考图；",
          "@image3:是机位 柜台 的参考图；", "其它参考图：", "@image4:是 其它参考图；", "场景：客栈；", "时代：唐；",
          "设计风格：古风；", "色调：暖；", "镜头ID：S1-A；", "景别：近景；", "拍摄角度：平视；", "镜头位置：门口；",
          "镜头朝向：朝北；", "掌柜", "电影质感", "无水印"},
         {"$D/wv.jpg", "$D/a.jpg", "$D/b.jpg", "$D/o1.jpg"}},
        {"camera: no camera field, unnamed scene",
         Kind::Camera,
         R"({"scene":{"whole_view_img_file_path":"$D/wv.jpg"},"camera":{}})",
         "{}",
         nullptr,
         {"场景参考图：", " @image1:是场景的全景参考图；"},
         {"$D/wv.jpg"}},
        {"camera: without the whole view the set-up pictures count from 1",
         Kind::Camera,
         R"({"scene":{"scene_name":"客栈","whole_view_img_file_path":"$D/missing.jpg"},"camera":{"images":["$D/a.jpg"]}})",
         "{}",
         nullptr,
         {"机位参考图：", "@image1:是机位 参考图1 的参考图；", "场景：客栈；"},
         {"$D/a.jpg"}},
        // --- characters and props ---
        {"costume: every field",
         Kind::Costume,
         R"({
            "image_prompt":"青衫书生","background":"寒门","personality":"温和",
            "other_reference_images":["$D/o1.jpg",{"img_name":"发型","filepath":"$D/o2.jpg"}]})",
         kSettings,
         nullptr,
         {"@image1:是 其它参考图；", "@image2:是 发型；", "青衫书生", "人物背景：寒门", "人物性格：温和", kCostumeRule},
         {"$D/o1.jpg", "$D/o2.jpg"}},
        {"costume: nothing set", Kind::Costume, "{}", "{}", nullptr, {kCostumeRule}, {}},
        {"multi-angle: others from @image2",
         Kind::MultiAngle,
         R"({"costume_image_file_path":"$D/costume.jpg","other_reference_images":["$D/o1.jpg","$D/missing.jpg"]})",
         "{}",
         nullptr,
         concat({"@image2:是 其它参考图；"}, kMultiAngleLines),
         {"$D/costume.jpg", "$D/o1.jpg"}},
        {"multi-angle: null record", Kind::MultiAngle, "null", "{}", nullptr, kMultiAngleLines, {}},
        {"prop picture: every field",
         Kind::PropImage,
         R"({
            "usage":"防身","design":"短剑","color":"银","prompt":"寒光","img_finnal_prompt":"剑身刻字",
            "other_reference_images":["$D/o1.jpg"]})",
         kSettings,
         nullptr,
         {"@image1:是 其它参考图；", "物品用途：防身", "物品设计：短剑", "物品颜色：银", "寒光", "剑身刻字", kPropRule},
         {"$D/o1.jpg"}},
        {"three view: others from @image2",
         Kind::ThreeView,
         R"({"img_file_path":"$D/prop.jpg",
            "other_reference_images":[{"img_name":"细节","filepath":"$D/o1.jpg"},{"img_name":"缺","filepath":"$D/missing.jpg"}]})",
         "{}",
         nullptr,
         concat({"@image2:是 细节；"}, kThreeViewLines),
         {"$D/prop.jpg", "$D/o1.jpg"}},
        // --- template sections: present, empty, absent ---
        {"first frame from its section",
         Kind::FinalImg,
         R"({"scene_name":"客栈","scene_image_path":"$D/scene.jpg","img_role_list":[{"role_name":"甲","img_path":"$D/a.jpg"}],"weather":"雨"})",
         kSettings,
         "[FINAL_IMG_PROMPT]\n# 注释\n@for line in ref_lines\n{line}\n@endfor\n@for r in "
         "role_list\n@image{next_index}={role_name}\n"
         "@endfor\n{weather}|{time_period}|{shot_type}|{common_prompt}\n",
         {"场景参考图：", " @image1:是场景 客栈 的参考图；", "人物参考图：", "@image2:是人物 甲 的多视角参考图；",
          "@image2=甲", "雨|白天|中景|电影质感"},
         {"$D/scene.jpg", "$D/a.jpg"}},
        {"an empty section gives an empty prompt",
         Kind::FinalImg,
         R"({"scene_name":"客栈"})",
         "{}",
         "[FINAL_IMG_PROMPT]\n@if nothing\n从不\n@endif\n",
         {},
         {}},
        {"a template without the section leaves the built-in text",
         Kind::FinalImg,
         "{}",
         "{}",
         "[VIDEO_PROMPT]\n视频\n",
         {"天气：晴天；", "时段：白天；", "景别：中景；"},
         {}},
        {"video from its section, stored in the shot",
         Kind::Video,
         R"({"img_file_path":" $D/first.jpg","ve_speech_list":[{"speaker":"甲","emotion":"怒","ch_speech":"走"}],"sound_list":["雷","雨"]})",
         "{}",
         "[VIDEO_PROMPT]\n首帧={img_file_path}\n@for s in "
         "speech_items\n{speaker}{emotion_prefix}：{ch_speech}\n@endfor\n"
         "{sounds_text}/{sounds}/{next_index}\n",
         {"首帧= $D/first.jpg", "甲怒的：走", "雷，雨/雷, 雨/2"},
         {"$D/first.jpg"}},
        {"whole view from its section",
         Kind::WholeView,
         R"({"scene_name":"客栈","images":[{"img_name":"正门","filepath":"$D/a.jpg"}],"whole_view_prompt":"大堂"})",
         kSettings,
         "[SCENE_WHOLE_VIEW]\n@for r in ref_images\n@image{next_index} "
         "{ref_name}\n@endfor\n{whole_view_prompt}|{negative_prompt}\n",
         {"@image1 正门", "大堂|无水印"},
         {"$D/a.jpg"}},
        {"special view from header and view sections, with common and negative",
         Kind::MultiView,
         R"({"view":"top_down","scene":{"scene_name":"客栈","whole_view_img_file_path":"$D/wv.jpg",
            "multi_view_se_45_overlook_img_file_path":"$D/se.jpg"}})",
         kSettings,
         "[SCENE_MULTI_VIEW_HEADER]\n头 {scene_name}\n@for e in extra_refs\n@image{idx}={ref_name}\n@endfor\n"
         "[SCENE_TOP_DOWN]\n俯视 {next_index}\n",
         {"头 客栈", "@image2=东南角45°俯视立体图", "俯视 1", "电影质感", "无水印"},
         {"$D/wv.jpg", "$D/se.jpg"}},
        {"special view: header alone leaves the built-in text",
         Kind::MultiView,
         R"({"view":"se_45_overlook","scene":{"whole_view_img_file_path":"$D/wv.jpg"}})",
         "{}",
         "[SCENE_MULTI_VIEW_HEADER]\n头\n[SCENE_TOP_DOWN]\n俯视\n",
         concat({"@image1:是场景的全景参考图，请以此场景为基础生成以下视角的图片；", kCompass}, kSeLines),
         {"$D/wv.jpg"}},
        {"an unknown view gives no prompt even with the header",
         Kind::MultiView,
         R"({"view":"side","scene":{}})",
         "{}",
         "[SCENE_MULTI_VIEW_HEADER]\n头\n",
         {"<none>"},
         {}},
        {"camera from its section",
         Kind::Camera,
         R"({"scene":{"scene_name":"客栈","whole_view_img_file_path":"$D/wv.jpg"},
            "camera":{"shot_id":"S1-A","images":[{"img_name":"柜台","filepath":"$D/b.jpg"}]}})",
         kSettings,
         "[CAMERA_IMAGE]\n@for r in ref_images\n@image{next_index}:{ref_name}\n@endfor\n{shot_id}|{common_prompt}\n",
         {"@image2:柜台", "S1-A|电影质感"},
         {"$D/wv.jpg", "$D/b.jpg"}},
        {"costume from its section",
         Kind::Costume,
         R"({"image_prompt":"书生","other_reference_images":["$D/o1.jpg"]})",
         "{}",
         "[CHARACTER_COSTUME]\n@for r in other_refs\n@image{next_index}\n@endfor\n{image_prompt}\n",
         {"@image1", "书生"},
         {"$D/o1.jpg"}},
        {"multi-angle from its section",
         Kind::MultiAngle,
         R"({"other_reference_images":["$D/o1.jpg"]})",
         "{}",
         "[CHARACTER_MULTI_ANGLE]\n@for r in other_refs\n@image{next_index}\n@endfor\n",
         {"@image2"},
         {"$D/o1.jpg"}},
        {"prop picture from its section",
         Kind::PropImage,
         R"({"img_finnal_prompt":"刻字","usage":"防身"})",
         "{}",
         "[PROP_IMAGE]\n{usage}/{final_prompt}/{next_index}\n",
         {"防身/刻字/1"},
         {}},
        {"three view from its section",
         Kind::ThreeView,
         R"({"img_file_path":"$D/prop.jpg"})",
         "{}",
         "[PROP_THREE_VIEW]\n三视图 {next_index}\n",
         {"三视图 2"},
         {"$D/prop.jpg"}},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure of either comparison below, which otherwise would show
        // just the differing lists.
        SCOPED_TRACE(c.name);
        // Has to come before build(), which reads the sections while it makes the text.
        use_template(c.template_text);
        const Built b = build(c.kind, record(c.record), Json::parse(c.settings));
        EXPECT_EQ(split(b.prompt), with_dir(c.prompt));
        EXPECT_EQ(utf8(b.files), with_dir(c.files));
    }
}

// The helper appends one line for each picture that exists and returns the next free number, which
// lets a caller go on counting from there.
TEST_F(Builders, AppendOtherReferenceImages)
{
    QStringList parts{QStringLiteral("前")};
    const Json item = record(
        R"({"other_reference_images":["$D/missing.jpg","$D/o1.jpg",{"img_name":" 图 ","filepath":"$D/o2.jpg"}]})");
    // Starting at 5, the missing picture is passed over, o1.jpg takes 5 and o2.jpg takes 6, so 7
    // is free. The blanks around the name 图 are trimmed in its line.
    EXPECT_EQ(cq::_append_other_reference_images(item, parts, 5), 7);
    EXPECT_EQ(utf8(parts), (Lines{"前", "@image5:是 其它参考图；", "@image6:是 图；"}));
    // Without a usable list the start number comes back unchanged, also for a null record.
    EXPECT_EQ(cq::_append_other_reference_images(Json(), parts, 3), 3);
    // The start number defaults to 1 when it isn't given.
    EXPECT_EQ(cq::_append_other_reference_images(Json::object(), parts), 1);
    // Still the three lines from the first call: the two calls without pictures appended nothing.
    EXPECT_EQ(parts.size(), 3);
}

// A row that isn't sent gets 0 but keeps its place in the result, so numbers and rows can be
// matched by index.
TEST_F(Builders, ReferenceRowsAreNumberedOnlyWhenSent)
{
    // Besides two good rows there is one of each kind that must not be sent: an empty path, the
    // same file again written with a double slash, a file that doesn't exist, and an entry that is
    // neither text nor object.
    const Json rows = record(R"([{"name":"场景全景图","path":"$D/wv.jpg"},{"name":"空","path":""},
        {"name":"再次","path":"$D//wv.jpg"},{"name":"缺","path":"$D/missing.jpg"},
        {"name":"","path":"$D/a.jpg","removable":true},7])");
    EXPECT_EQ(cq::reference_entry_numbers(rows), (std::vector<int>{1, 0, 0, 0, 2, 0}));
    // Normalising keeps just the numbered rows, reduced to name and path: "removable" is dropped
    // and the empty name becomes the file name.
    EXPECT_EQ(cq::_normalize_multi_view_refs(rows),
              record(R"([{"name":"场景全景图","path":"$D/wv.jpg"},{"name":"a.jpg","path":"$D/a.jpg"}])"));
    // Null rows give an empty array, not null, so the result can be walked like any other.
    EXPECT_EQ(cq::_normalize_multi_view_refs(Json()), Json::array());
    EXPECT_TRUE(cq::reference_entry_numbers(Json()).empty());
}

// Whether A.jpg and a.jpg are the same picture depends on the path rule. Taking two files for one
// would lose a reference; taking one for two would send it twice.
TEST_F(Builders, RowsThatDifferInLetterCaseAreOneFileOnlyWhereTheFileSystemSaysSo)
{
    // Where the file system ignores letter case this rewrites a.jpg, so both paths exist either
    // way and neither row is dropped as missing.
    cq::test::write_bytes(pictures_.file(QStringLiteral("A.jpg")), "jpg");  // beside a.jpg
    const Json rows = record(R"([{"path":"$D/A.jpg"},{"path":"$D/a.jpg"}])");
    const struct {
        const char* name;
        cq::PathRule rule;
        std::vector<int> numbers;
    } cases[] = {
        {"Linux: two files", {cq::PathStyle::Posix, cq::FileNameCase::Sensitive}, {1, 2}},
        {"Windows: one file", {cq::PathStyle::Windows, cq::FileNameCase::Insensitive}, {1, 0}},
    };
    // Passing the rule explicitly lets both outcomes be checked on one system: under the Windows
    // rule the second row counts as a repeat and gets 0.
    for (const auto& c : cases)
        EXPECT_EQ(cq::reference_entry_numbers(rows, c.rule), c.numbers) << c.name;
#ifdef __linux__
    // Without a rule argument the call uses its default, whose result is fixed here for Linux
    // alone.
    EXPECT_EQ(cq::reference_entry_numbers(rows), (std::vector<int>{1, 2}));
#endif
}

TEST_F(Builders, SpecialViewDefaultRows)
{
    // The south-east overlook is set and the north-west one isn't, and the whole view's path
    // starts with a blank that must be gone from the rows.
    const Json scene =
        record(R"({"whole_view_img_file_path":" $D/wv.jpg","multi_view_se_45_overlook_img_file_path":"$D/se.jpg"})");
    const Json whole_only = record(R"([{"name":"场景全景图","path":"$D/wv.jpg"}])");
    // The absent north-west view keeps its row, with an empty path. It is dropped when the
    // pictures are numbered, not when the default rows are made.
    const Json with_overlooks = record(R"([{"name":"场景全景图","path":"$D/wv.jpg"},
        {"name":"东南角45°俯视立体图","path":"$D/se.jpg"},{"name":"西北角45°俯视立体图","path":""}])");
    // Each listed view must have text of its own: an unknown key gives no prompt. Null settings
    // are accepted here.
    for (const cq::SceneView& v : cq::SCENE_SPECIAL_VIEWS())
        EXPECT_EQ(cq::build_scene_multi_view_prompts(scene, QString::fromLatin1(v.key), Json()).size(), 1) << v.key;
    // The two overlook pictures are made from the whole view alone, so neither is offered as a
    // reference for itself or for the other.
    for (const QString& view : {QStringLiteral("se_45_overlook"), QStringLiteral("nw_45_overlook")})
        EXPECT_EQ(cq::get_scene_multi_view_default_refs(scene, view), whole_only) << view.toStdString();
    // These three views come after the overlooks and take both as further references beside the
    // whole view.
    for (const QString& view : {QStringLiteral("top_down"), QStringLiteral("edge_quad"), QStringLiteral("center_quad")})
        EXPECT_EQ(cq::get_scene_multi_view_default_refs(scene, view), with_overlooks) << view.toStdString();
    // Even a null scene gets its whole-view row, so reading row 0 is valid here; just its path is
    // empty.
    EXPECT_EQ(cq::get_scene_multi_view_default_refs(Json(), QStringLiteral("top_down"))[0]["path"], "");
}

}  // namespace
