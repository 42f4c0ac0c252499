#include "views/reference_cards.h"

#include "data/path_utils.h"
#include "support/fake_prompts.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "views/media_preview.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using cq::Json;
using cq::test::u;

// A shot with one reference list, the hooks a panel would give, and a count
// of commits.
struct GridFixture {
    std::shared_ptr<Json> shot = std::make_shared<Json>(Json::object());
    bool gone = false;
    int commits = 0;
    cq::test::FakePrompts prompts;
    QStringList calls;
    std::function<void(const QString&, const Json&)> pending_pick;

    explicit GridFixture(const char* list_json) { (*shot)["img_role_list"] = Json::parse(list_json); }

    cq::ReferenceGridHooks hooks(bool with_picker = true, bool with_resolver = true)
    {
        cq::ReferenceGridHooks h;
        h.list = [this](bool) -> Json* { return gone ? nullptr : &(*shot)["img_role_list"]; };
        if (with_resolver) {
            h.source_resolver = [this](const Json& e) {
                const QString name = cq::json_str(e, "role_name", cq::json_str(e, "name"));
                if (name == u("张三") || calls.contains(QStringLiteral("add ") + name))
                    return Json{{"found", true}, {"type", "character"}, {"name", cq::ss(name)}, {"index", 2}};
                const QString path = cq::json_str(e, "img_path");
                return Json{{"found", false}, {"type", "character"}, {"name", cq::ss(name)}, {"path", cq::ss(path)}};
            };
        }
        h.jump_callback = [this](int index) { calls.append(QStringLiteral("jump %1").arg(index)); };
        h.add_external_callback = [this](const Json& e) {
            calls.append(QStringLiteral("add ") + cq::json_str(e, "role_name", cq::json_str(e, "name")));
        };
        if (with_picker) {
            h.select_image_callback = [this](const QString& dir, std::function<void(const QString&, const Json&)> cb) {
                calls.append(QStringLiteral("pick ") + dir);
                pending_pick = std::move(cb);
            };
        }
        h.commit = [this] { ++commits; };
        h.prompts = &prompts;
        return h;
    }
    const Json& list() const { return (*shot)["img_role_list"]; }
};

void press(QWidget* w, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(w, button);
}

}  // namespace

// Entries are laid out four to a row; a legacy `name` is shown and the
// first keystroke moves it to `role_name`; an entry that is not a map is
// shown read-only instead of stopping the grid.
TEST(ReferenceCards, LaysOutEntriesAndEditsNamesInPlace)
{
    GridFixture f(R"([{"role_name": "张三", "img_path": ""}, {"name": "旧名", "img_path": "", "extra": 1},
                      {"role_name": "c"}, {"role_name": "d"}, "光头强"])");
    cq::RoleListWidget grid(QStringLiteral("img"), f.hooks());
    ASSERT_EQ(grid.cards().size(), 5);
    int row = 0, col = 0, span = 0;
    grid.grid->getItemPosition(grid.grid->indexOf(grid.cards()[4]), &row, &col, &span, &span);
    EXPECT_EQ(std::make_pair(row, col), std::make_pair(1, 0));
    grid.grid->getItemPosition(grid.grid->indexOf(grid.cards()[3]), &row, &col, &span, &span);
    EXPECT_EQ(std::make_pair(row, col), std::make_pair(0, 3));
    EXPECT_EQ(grid.cards()[1]->name_edit->text(), u("旧名"));
    EXPECT_EQ(grid.cards()[4]->name_edit->text(), u("光头强"));
    EXPECT_TRUE(grid.cards()[4]->name_edit->isReadOnly());
    EXPECT_EQ(grid.cards()[0]->image_label->text(), u("文件缺失"));

    grid.cards()[1]->name_edit->end(false);  // the cursor starts at 0 so long names show their start
    QTest::keyClicks(grid.cards()[1]->name_edit, QStringLiteral("X"));
    EXPECT_EQ(f.list()[1], Json::parse(R"({"img_path": "", "extra": 1, "role_name": "旧名X"})"));
    EXPECT_EQ(f.commits, 1);

    // Once the shot is gone, an edit is dropped, never written elsewhere.
    f.gone = true;
    QTest::keyClicks(grid.cards()[0]->name_edit, QStringLiteral("Y"));
    EXPECT_EQ(f.commits, 1);
    EXPECT_EQ(f.list()[0]["role_name"], "张三");
}

// The source label tells a resource from an outside picture; only found
// sources of the grid's own type jump, and an outside picture is added
// after a Yes.
TEST(ReferenceCards, SourceLabelsJumpOrAddOutsidePictures)
{
    GridFixture f(R"([{"role_name": "张三", "img_path": ""}, {"role_name": "路人", "img_path": "/p/路人.png"},
                      {"role_name": "无图"}])");
    cq::RoleListWidget grid(QStringLiteral("video"), f.hooks());
    const struct {
        int card;
        const char* text;
        const char* tooltip;
    } cases[] = {{0, "人物:张三", "点击跳转到人物资源"}, {1, "外部引用", "点击添加到人物资源"}, {2, "", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(grid.cards()[c.card]->source_label->text(), u(c.text)) << c.card;
        EXPECT_EQ(grid.cards()[c.card]->source_label->toolTip(), u(c.tooltip)) << c.card;
    }
    press(grid.cards()[0]->source_label, Qt::RightButton);
    press(grid.cards()[2]->source_label);
    EXPECT_TRUE(f.calls.isEmpty());
    press(grid.cards()[0]->source_label);
    EXPECT_EQ(f.calls, QStringList{QStringLiteral("jump 2")});

    f.calls.clear();
    f.prompts.answers = {false, true};
    press(grid.cards()[1]->source_label);
    EXPECT_TRUE(f.calls.isEmpty());
    press(grid.cards()[1]->source_label);
    EXPECT_EQ(f.prompts.lines().last(), u("confirm 添加外部引用 | 将人物 '路人' 添加到人物资源文件吗？"));
    EXPECT_EQ(f.calls, QStringList{u("add 路人")});
    EXPECT_EQ(grid.cards()[1]->source_label->text(), u("人物:路人"));
    EXPECT_EQ(f.commits, 0);

    // The prop side jumps only for prop sources.
    GridFixture p("[]");
    cq::PropListWidget props(QStringLiteral("img"), p.hooks());
    props.jump_to_source(Json{{"found", true}, {"type", "character"}, {"index", 1}});
    props.jump_to_source(Json{{"found", true}, {"type", "prop"}, {"index", 1}});
    EXPECT_EQ(p.calls, QStringList{QStringLiteral("jump 1")});
    EXPECT_EQ(props.title_label->text(), u("引用物品"));

    // Without a resolver nothing is shown and a click does nothing.
    GridFixture bare(R"([{"role_name": "张三", "img_path": "/p/x.png"}])");
    cq::RoleListWidget plain(QStringLiteral("img"), bare.hooks(true, false));
    EXPECT_EQ(plain.cards()[0]->source_label->text(), QString());
    press(plain.cards()[0]->source_label);
    EXPECT_TRUE(bare.prompts.shown.empty());
}

// Delete removes exactly that entry, clear empties the list; each commits
// once. The cards of a shorter list wait hidden for a longer one.
TEST(ReferenceCards, DeleteAndClearEditTheShotsList)
{
    GridFixture f(R"([{"role_name": "a"}, {"role_name": "b"}, {"role_name": "c"}, {"role_name": "d"},
                      {"role_name": "e"}])");
    cq::RoleListWidget grid(QStringLiteral("img"), f.hooks());
    QTest::mouseClick(grid.cards()[2]->delete_button, Qt::LeftButton);
    EXPECT_EQ(f.list(), Json::parse(R"([{"role_name": "a"}, {"role_name": "b"}, {"role_name": "d"},
                                        {"role_name": "e"}])"));
    EXPECT_EQ(grid.cards().size(), 4);
    EXPECT_EQ(grid.cards()[2]->name_edit->text(), QStringLiteral("d"));
    EXPECT_EQ(f.commits, 1);
    const QList<cq::ReferenceItemWidget*> built = grid.cards();
    QTest::mouseClick(grid.clear_button, Qt::LeftButton);
    EXPECT_EQ(f.list(), Json::array());
    EXPECT_TRUE(grid.cards().isEmpty());
    EXPECT_EQ(f.commits, 2);

    // Another shot's list shows in the cards kept hidden, filled anew.
    (*f.shot)["img_role_list"] = Json::parse(R"([{"role_name": "x"}, {"role_name": "y"}])");
    grid.rebind(f.hooks());
    EXPECT_EQ(grid.cards(), built.mid(0, 2));
    EXPECT_EQ(grid.cards()[1]->name_edit->text(), QStringLiteral("y"));
    EXPECT_TRUE(built[1]->isVisibleTo(&grid));
    EXPECT_FALSE(built[2]->isVisibleTo(&grid));
    QTest::mouseClick(grid.cards()[1]->delete_button, Qt::LeftButton);
    EXPECT_EQ(f.list(), Json::parse(R"([{"role_name": "x"}])"));
    EXPECT_EQ(f.commits, 3);
}

// The picker answers later: a confirmed picture adds one entry named after
// its source, an unfound one is also offered to the resources, and an answer
// arriving after the grid was replaced touches nothing.
TEST(ReferenceCards, PickerAnswersAddOneEntry)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("李四.png"));
    QImage(4, 4, QImage::Format_RGB32).save(existing);
    GridFixture f(R"([{"role_name": "张三", "img_path": "/nowhere/z.png"}])");
    (*f.shot)["img_role_list"].push_back(Json{{"role_name", "李四"}, {"img_path", cq::ss(existing)}});
    auto grid = std::make_unique<cq::RoleListWidget>(QStringLiteral("img"), f.hooks());
    QTest::mouseClick(grid->add_button, Qt::LeftButton);
    EXPECT_EQ(f.calls, QStringList{QStringLiteral("pick ") + dir.path()});
    EXPECT_EQ(f.list().size(), 2u);  // nothing until the picker answers

    f.pending_pick(QString(), Json());
    EXPECT_EQ(f.list().size(), 2u);
    f.pending_pick(QStringLiteral("/p/王五.png"), Json{{"found", true}, {"name", "王五"}});
    f.pending_pick(QStringLiteral("/p/路人.png"), Json{{"found", false}, {"name", ""}, {"path", "/p/路人.png"}});
    EXPECT_EQ(f.list()[2], Json::parse(R"({"role_name": "王五", "img_path": "/p/王五.png"})"));
    EXPECT_EQ(f.list()[3], Json::parse(R"({"role_name": "路人", "img_path": "/p/路人.png"})"));
    EXPECT_TRUE(f.calls.contains(u("add 路人")));
    EXPECT_EQ(f.commits, 2);
    EXPECT_EQ(grid->cards().size(), 4);

    QTest::mouseClick(grid->add_button, Qt::LeftButton);
    grid.reset();
    f.pending_pick(QStringLiteral("/p/迟到.png"), Json{{"found", true}, {"name", "迟到"}});
    EXPECT_EQ(f.list().size(), 4u);
    EXPECT_EQ(f.commits, 2);
}

// Without a picker a file dialog asks; what is not a picture is refused once
// its decode, off the GUI thread, says so; a picture chosen before the grid
// shows another shot is not added to that one.
TEST(ReferenceCards, FileDialogRefusesWhatIsNotAPicture)
{
    QTemporaryDir dir;
    const QString text_file = dir.filePath(QStringLiteral("notes.png"));
    cq::test::write_text(text_file, QStringLiteral("not a picture"));
    const QString picture = dir.filePath(QStringLiteral("赵六.jpg"));
    QImage(4, 4, QImage::Format_RGB32).save(picture);
    GridFixture f("[]");
    cq::RoleListWidget grid(QStringLiteral("img"), f.hooks(false));
    f.prompts.files = {QString(), dir.filePath(QStringLiteral("gone.png")), text_file, picture};
    for (int i = 0; i < 4; ++i)
        grid.add_role();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.prompts.lines().size() == 6 && f.list().size() == 1; }, 10000));
    const QStringList lines = f.prompts.lines();
    EXPECT_EQ(lines[0], u("open 选择人物图片 |  | 图片文件 (*.png *.jpg *.jpeg *.bmp *.gif)"));
    EXPECT_EQ(lines[2], u("warning 警告 | 选择的图片文件无效"));
    EXPECT_EQ(lines[5], u("warning 警告 | 选择的文件不是有效的图片或无法加载"));
    ASSERT_EQ(f.list().size(), 1u);
    EXPECT_EQ(f.list()[0]["role_name"], "赵六");
    EXPECT_EQ(cq::qs(f.list()[0]["img_path"].get<std::string>()), cq::normalize_path(picture));
    EXPECT_TRUE(f.calls.filter(QStringLiteral("add")).isEmpty());
    EXPECT_EQ(f.commits, 1);

    const QString other = dir.filePath(QStringLiteral("钱七.png"));
    QImage(6, 6, QImage::Format_RGB32).save(other);
    f.prompts.files = {other};
    grid.add_role();
    grid.rebind(f.hooks(false));  // the panel shows another shot before the answer
    QTest::qWait(100);
    EXPECT_EQ(f.list().size(), 1u);
    EXPECT_EQ(f.commits, 1);
}
