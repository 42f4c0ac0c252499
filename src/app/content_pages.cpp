// The four pages of the main window's content stack: storyboard, scenes,
// characters and props, each built by its controller, which owns its widgets.
#include "app/main_window.h"
#include "app/resource_page.h"
#include "app/scene_page.h"
#include "app/storyboard_page.h"
#include "data/generation_settings.h"
#include "workspace/documents.h"

#include <QLayout>
#include <QStackedWidget>

namespace cq {

void MainWindow::create_main_content()
{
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
        font_size, this);
    scene_page_ = new ScenePage(
        *this, *services_.views,
        [this](const QString& batch) {
            run_batch(batch == QLatin1String("whole_views") ? BatchKind::SceneWholeViews : BatchKind::CameraImages);
        },
        font_size, this);
    character_page_ = new ResourcePage(
        *this, *services_.views, *services_.generation, KIND_CHARACTER,
        [this] { run_batch(BatchKind::CharacterImages); }, this);
    prop_page_ = new ResourcePage(
        *this, *services_.views, *services_.generation, KIND_PROP, [this] { run_batch(BatchKind::PropImages); }, this);
    for (ResourcePage* page : {character_page_, prop_page_})
        connect(page, &ResourcePage::history_changed, this, [this] { update_undo_redo_state(); });
    connect_speech_hooks();

    stacked_widget_ = new QStackedWidget();
    stacked_widget_->setAccessibleName(QStringLiteral("页面"));
    stacked_widget_->addWidget(storyboard_page_->widget());
    stacked_widget_->addWidget(scene_page_->widget());
    stacked_widget_->addWidget(character_page_->widget());
    stacked_widget_->addWidget(prop_page_->widget());
    centralWidget()->layout()->addWidget(stacked_widget_);
    stacked_widget_->setCurrentIndex(0);
}

ResourcePage& MainWindow::resource_page(const QString& kind) const
{
    return kind == KIND_PROP ? *prop_page_ : *character_page_;
}

}  // namespace cq
