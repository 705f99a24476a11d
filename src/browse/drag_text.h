#pragma once
// The text that drags between the file panes and the queue carry: items
// joined by the character of code 8, without a separator at the end.
// "file://" items name local files (from the local pane), "ftp://" items name
// remote files with their whole log-in (from the remote pane); the queue takes
// both kinds as URLs.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

#include "engine/url.h"

class QMimeData;

constexpr char kDragSeparator = '\x08';

QString JoinDragItems(const QStringList& items);
// The items of a dropped text, empty ones left out.
QStringList SplitDragItems(const QString& text);
// Plain-text drag data for the items.
QMimeData* NewDragData(const QStringList& items);

// A local file as a "file://" item, its path escaped as in a file URL.
QString LocalFileItem(const QString& path);
// The local path of a "file://" item; false for any other item.
bool LocalPathOfItem(const QString& item, QString& path);

// A remote file as an "ftp://" (or "ftpes://", "ftps://") item that the queue
// parses back to this very site (scheme, host, port, user, password) and file
// (directory and name): written as the queue writes its URLs, and further
// escaped where plain text would not carry a byte as it is (blanks, control
// characters, bytes above 127).
QString RemoteFileItem(const std::string& host, std::int32_t port, const std::string& user,
                       const std::string& password, const std::string& dir, const std::string& name,
                       EUrlScheme scheme = EUrlScheme::kFtp);
// The site and file of an "ftp://", "ftpes://" or "ftps://" item; false for
// any other item.
bool RemoteOfItem(const QString& item, CUrlParts& remote);
