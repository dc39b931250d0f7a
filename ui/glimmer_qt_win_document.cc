// GlimmerDialog: choosing the document of a document projection and its upload.
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>

#include "log4z/ui_log_line.h"
#include "ui/document_display_name.h"
#include "ui/glimmer_qt_win.h"

void GlimmerDialog::onOpenNoStreamDialog() {
  PC_UI_LOG_DEBUG("onOpenNoStreamDialog");
  const QString path = QFileDialog::getOpenFileName(this, tr("STRING_DOCUMENT_CHOOSE"),
                                                    document_path_, "Doc Files(*.ppt *.pptx)");
  const QFileInfo chosen(path);
  if (path.isEmpty() || !chosen.exists()) return;
  document_path_ = path;

  // Refused at once here; the upload checks the file it opens again, on every path.
  if (chosen.size() >= DtsClientProxy::kMaxDocumentSize) {
    document_path_.clear();
    showMessage(tr("STRING_DOCUMENT_SIZE_TOO_LARGE"));
    document_label_->clear();
    return;
  }
  document_label_->setText(tr("STRING_DOCUMENT_ALREADY_CHOOSE") + DocumentDisplayName(path));

  if (chosen.isFile()) {
    file_id_.clear();
    file_id_ = dts_client_->getFileId(document_path_.toStdString());
    if (file_id_.empty()) {
      PC_UI_LOG_WARN("file transfer failed");
      showDocumentFailure(tr("STRING_TRANSFER_FILE_FAILED"));
    } else {
      showMessage(tr("STRING_TRANSFER_FILE_OK"));
    }
  } else {
    PC_UI_LOG_WARN("file not exist");
    showMessage(tr("STRING_NO_CHOOSE_FILE"));
  }
}

void GlimmerDialog::onUploadFileProgress(int uploadProgress) {
  if (uploadProgress == 100) return;
  showMessage(tr("STRING_DOCUMENT_IS_UNDER_PROCESS") + QString::number(uploadProgress) + "%");
}

void GlimmerDialog::onSlideProgress(int made, int total) {
  // LibreOffice tells nothing while it reads the presentation; pdftoppm tells each slide.
  PC_UI_LOG_DEBUG("slides made " << made << " of " << total);
  if (total == 0) {
    showMessage(tr("STRING_MAKING_SLIDES"));
  } else {
    showMessage(tr("STRING_MAKING_SLIDES_COUNT").arg(made).arg(total));
  }
}
