// A call journal (logs/api_calls.jsonl of the program folder) as a long-used
// program folder holds it: `entries` calls of the image and video APIs, one a
// second, a third of them 图片, with parameters and no project. Header only.
#pragma once

#include "data/json_text.h"
#include "data/json_values.h"
#include "gateway/api_call_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

namespace cq::bench {

// False when the file could not be written.
inline bool write_call_journal(int entries)
{
    QDir().mkpath(QFileInfo(api_log_path()).absolutePath());
    QFile log(api_log_path());
    if (!log.open(QIODevice::WriteOnly))
        return false;
    for (int i = 0; i < entries; ++i) {
        const Json entry = {
            {"timestamp", QStringLiteral("2026-03-14 %1:%2:%3")
                              .arg(i / 3600 % 24, 2, 10, QLatin1Char('0'))
                              .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                              .arg(i % 60, 2, 10, QLatin1Char('0'))
                              .toStdString()},
            {"api_name", i % 3 == 0 ? "Mintway-图片" : "Mintway-视频"},
            {"url", "https://gw.example/v1/images/generations"},
            {"status", "成功"},
            {"message", "任务完成"},
            {"request_id", "req-" + std::to_string(i)},
            {"params", {{"model", "nano-banana-2-lite"}, {"prompt", "雨夜的客栈门口，两人对峙，灯笼摇晃"}}},
            {"duration_ms", 812 + i % 400},
            {"project_path", ""}};
        log.write(QByteArray::fromStdString(dump_line_form(entry)) + '\n');
    }
    return true;
}

}  // namespace cq::bench
