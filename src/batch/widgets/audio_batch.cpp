#include "batch/widgets/audio_batch.h"

#include "host/view_host.h"

namespace cq {

void start_audio_batch(ViewHost& host)
{
    host.show_not_available(QStringLiteral("批量生成台词音频"));
}

void cancel_audio_batches() {}

}  // namespace cq
