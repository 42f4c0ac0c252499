// The four pages of the main window's content stack: storyboard, scenes,
// characters and props, each built by its controller, which owns its widgets.
//
// The stack and one empty frame per page are placed in the window first, and
// each page builds inside its frame (page_layout.h). The storyboard page,
// which the window opens on, is built with the window; the other three are
// built the first time they are needed, so the first paint waits for none of
// them.
#include "app/main_window.h"
#include "app/menu_table.h"
#include "app/resource_page.h"
#include "app/scene_page.h"
#include "app/storyboard_page.h"
#include "data/crash_guard.h"
#include "data/generation_settings.h"
#include "workspace/documents.h"

#include <QLayout>
#include <QStackedWidget>

namespace cq {

void MainWindow::create_main_content()
{
    stacked_widget_ = new QStackedWidget(centralWidget());
    stacked_widget_->setAccessibleName(QStringLiteral("页面"));
    centralWidget()->layout()->addWidget(stacked_widget_);
    const auto frame = [this] {
        auto* page = new QWidget(stacked_widget_);
        stacked_widget_->addWidget(page);
        return page;
    };

    const int font_size = get_prompt_font_size();
    storyboard_page_ = new StoryboardPage(
        *this, *services_.views,
        [this](const QString& batch) {
            if (batch == QLatin1String("first_frames"))
                run_batch(BatchKind::FirstFrames);
            else if (batch == QLatin1String("videos"))
                run_batch(BatchKind::Videos);
            else if (batch == QLatin1String("audio"))
                run_batch(BatchKind::Audio);
        },
        font_size, frame(), this);
    scene_page_ = new ScenePage(
        *this, *services_.views,
        [this](const QString& batch) {
            run_batch(batch == QLatin1String("whole_views") ? BatchKind::SceneWholeViews : BatchKind::CameraImages);
        },
        font_size, frame(), this);
    character_page_ = new ResourcePage(
        *this, *services_.views, *services_.generation, KIND_CHARACTER,
        [this] { run_batch(BatchKind::CharacterImages); }, frame(), this);
    prop_page_ = new ResourcePage(
        *this, *services_.views, *services_.generation, KIND_PROP, [this] { run_batch(BatchKind::PropImages); },
        frame(), this);
    for (ResourcePage* page : {character_page_, prop_page_}) {
        connect(page, &ResourcePage::history_changed, this, [this] { update_undo_redo_state(); });
        connect(page, &ResourcePage::current_row_changed, this, [this] { update_edit_actions(); });
    }
    // The Edit menu follows what the page shown can do. Connected after the
    // pages are built: the pages have taken an opened or closed document
    // before the menu asks them.
    connect(storyboard_page_, &StoryboardPage::edit_state_changed, this, [this] { update_edit_actions(); });
    connect(&workspace_, &Workspace::document_replaced, this, [this] { update_edit_actions(); });
    // A page built after the window was shown takes the sizes the window
    // restored for the others.
    connect(scene_page_, &ScenePage::built, this, guarded(QStringLiteral("场景页分隔条"), [this] {
                restore_splitter_sizes(SCENE_SPLITTER_KEY, scene_page_->built_splitter());
            }));
    connect_speech_hooks();
    stacked_widget_->setCurrentIndex(0);
    update_edit_actions();
}

void MainWindow::ensure_page_built(int index)
{
    const QString view = view_name_for_page(index);
    if (view == KIND_SCENE)
        scene_page_->ensure_built();
    else if (view == KIND_CHARACTER || view == KIND_PROP)
        resource_page(view).ensure_built();
}

ResourcePage& MainWindow::resource_page(const QString& kind) const
{
    return kind == KIND_PROP ? *prop_page_ : *character_page_;
}

}  // namespace cq
