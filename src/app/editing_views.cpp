#include "app/editing_views.h"

#include <utility>

namespace cq {

ResourceEditorView::ResourceEditorView(QString name_key, std::vector<ResourceFieldSpec> fields,
                                       ImageSelectCallback image_select_callback, QString resource_type,
                                       QWidget* parent)
    : QWidget(parent),
      name_key_(std::move(name_key)),
      fields_(std::move(fields)),
      image_select_callback_(std::move(image_select_callback)),
      resource_type_(std::move(resource_type))
{
}

}  // namespace cq
