// The character and prop sheets as submit batches, each sheet one job
// through the image client, recorded as a task that the task worker writes
// into the record's image field:
//  - CharacterImageBatchWorker: the costume sheet (costume_image_file_path,
//    "定妆图", the dialog's ratio or 9:16) and the multi-angle sheet
//    (img_file_path, "多视角参考图", 16:9, sent with the costume picture first);
//  - PropImageBatchWorker: the reference picture (img_file_path, "参考图", the
//    dialog's ratio or 9:16) and the three-view sheet
//    (three_view_img_file_path, "三视图", 16:9, sent with the reference
//    picture first); a prop whose prompt comes out empty is skipped.
// Records in list order, per record the first sheet then the second, only
// the selected (index, field) pairs. A sheet with a job under way is skipped,
// and so is a second sheet whose first picture is missing. Files go to the
// sheet's folder beside the data file (Documents/Framemoor without one),
// named "{name}_{label}_{model}_{ratio}{_resolution}_{time}.jpg". See
// submit_batch_worker.h for what every submit batch shares.
#pragma once

#include "batch/submit_batch_worker.h"

#include <memory>
#include <vector>

namespace cq {

class ResourceImageBatchWorker : public SubmitBatchWorker {
    Q_OBJECT
public:
    bool for_characters() const { return characters_; }

protected:
    // `records`: a copy of the document's list, never changed afterwards, with
    // the keys of its records.
    ResourceImageBatchWorker(bool characters, KeyedRecords records, const std::vector<BatchItemId>& selected,
                             Json options, QString data_file, QObject* parent);

    void visit(int position) override;
    QString subject(int position) const override;

private:
    struct Sheet;
    const Sheet& sheet_of(const BatchItemId& id) const;
    QString record_name(int index) const;

    bool characters_;
    KeyedRecords records_;
};

class CharacterImageBatchWorker : public ResourceImageBatchWorker {
    Q_OBJECT
public:
    CharacterImageBatchWorker(KeyedRecords characters, const std::vector<BatchItemId>& selected, Json options,
                              QString character_file, QObject* parent = nullptr);
};

class PropImageBatchWorker : public ResourceImageBatchWorker {
    Q_OBJECT
public:
    PropImageBatchWorker(KeyedRecords props, const std::vector<BatchItemId>& selected, Json options, QString prop_file,
                         QObject* parent = nullptr);
};

}  // namespace cq
