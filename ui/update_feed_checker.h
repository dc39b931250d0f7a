// The update component: fetches the update feed (a Sparkle RSS appcast) in the background and logs
// an item whose version is newer than the program's. TLS certificates are checked (the system
// store plus the CA-file setting), a redirect to plain HTTP is refused, only the feed itself is
// downloaded (at most 1 MiB) and nothing downloaded is ever run. No request is made while the
// feed address is empty.
//
// Thread: the interface thread (the request runs in its event loop).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

class UpdateFeedChecker : public QObject {
  Q_OBJECT

 public:
  // `current_version`: the program's version ("1.3.2"); `ca_file`: an extra authority, or empty.
  UpdateFeedChecker(const QString& current_version, const QString& ca_file,
                    QObject* parent = nullptr);
  ~UpdateFeedChecker() override;

  // The feed's address (8-bit text); only https addresses are fetched.
  void setAppcastUrl(const QByteArray& url);
  // Starts fetching the feed and returns at once; checked() reports the outcome.
  void checkUpdateWithoutUi();
  // Abandons a fetch under way and releases the network objects.
  void cleanup();

  // The newest version the feed lists, or empty (no feed, no item, refused or failed fetch).
  static QString newestVersion(const QByteArray& appcast);

 signals:
  // After a fetch: the newest version listed (empty on failure) and whether it is newer.
  void checked(const QString& newest_version, bool newer);

 private:
  void onFinished();

  QString current_version_;
  QString ca_file_;
  QUrl feed_;
  QNetworkAccessManager* network_ = nullptr;  // owned, created by the first check
  QNetworkReply* reply_ = nullptr;            // owned while a fetch runs
};
