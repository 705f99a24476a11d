#include "browse/drag_text.h"

#include <QMimeData>
#include <QUrl>

#include "engine/fileinfo.h"
#include "engine/siteinfo.h"
#include "protocols/percent_escape.h"

namespace {

const QLatin1String kFileScheme("file://");

// Bytes that a drop would lose or change: a blank at either end is trimmed,
// code 8 and line breaks separate items, other bytes may not survive the
// text's encoding.
bool NotPlainText(unsigned char c) { return c <= 0x20 || c >= 0x7F; }

}  // namespace

QString JoinDragItems(const QStringList& items) { return items.join(QLatin1Char(kDragSeparator)); }

QStringList SplitDragItems(const QString& text) {
  return text.split(QLatin1Char(kDragSeparator), Qt::SkipEmptyParts);
}

QMimeData* NewDragData(const QStringList& items) {
  auto* data = new QMimeData;
  data->setText(JoinDragItems(items));
  return data;
}

QString LocalFileItem(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

bool LocalPathOfItem(const QString& item, QString& path) {
  if (!item.startsWith(kFileScheme)) return false;
  path = QUrl(item).toLocalFile();
  return !path.isEmpty();
}

QString RemoteFileItem(const std::string& host, std::int32_t port, const std::string& user,
                       const std::string& password, const std::string& dir, const std::string& name,
                       EUrlScheme scheme) {
  // Built by the queue's own code, so that both agree on every escape.
  CSiteInfo site;
  site.SetScheme(scheme);
  site.SetHost(host);
  site.SetUser(user);
  site.SetPassword(password);
  LockedWrite(site.m_hMutex, site.m_nPort, port);
  const CFileInfo item(dir, name);
  return QString::fromLatin1(PercentEscape(site.BuildUrl(&item), NotPlainText).c_str());
}

bool RemoteOfItem(const QString& item, CUrlParts& remote) {
  return ParseUrl(item.toStdString(), remote) && IsFtpScheme(remote.scheme);
}
