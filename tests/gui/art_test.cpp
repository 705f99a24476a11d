// Ferrow's art: the committed files are what the painter draws, the strip's
// cells come out with magenta made transparent, and the desktop file and the
// MIME type make *.ftp lists open in Ferrow.
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTest>

#include "art_painter.h"
#include "browse/art.h"
#include "gui_test.h"

namespace {

// FERROW_SOURCE_DIR is joined to "/res/" at compile time, so every path points into the source
// tree's res folder, not an installed copy.
QString ResPath(const QString& relative) { return QStringLiteral(FERROW_SOURCE_DIR "/res/") + relative; }

// An unreadable file gives an empty string, so a text comparison against it fails instead of
// aborting the test.
QString ReadText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Only fully opaque pixels count; partly transparent edge pixels are left out.
int OpaquePixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) == 255;
  return count;
}

}  // namespace

class ArtTest : public QObject {
  Q_OBJECT

 private slots:
  // An ArtFile with a null image is text and is compared character for character. Otherwise both
  // images are converted to ARGB32 first, so a different stored pixel format alone does not fail
  // the check.
  void committedArtIsWhatThePainterDraws() {
    for (const ferrow::art::ArtFile& file : ferrow::art::AllArt()) {
      const QString path = ResPath(file.path);
      if (file.image.isNull()) {
        QVERIFY2(ReadText(path) == file.text, qPrintable(path + " differs: run scripts/paint-art.sh"));
      } else {
        const QImage committed = QImage(path).convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(committed == file.image.convertToFormat(QImage::Format_ARGB32),
                 qPrintable(path + " differs: run scripts/paint-art.sh"));
      }
    }
  }

  // 640 by 20 pixels makes 32 cells of 20. With no alpha channel, transparency can come only from
  // the magenta key found at the top-left corner.
  void stripIsTwentyPixelCellsOnMagenta() {
    const QImage strip(ResPath("images.png"));
    QCOMPARE(strip.size(), QSize(640, 20));
    QVERIFY(!strip.hasAlphaChannel());
    QCOMPARE(strip.pixel(0, 0), qRgb(255, 0, 255));
  }

  // Every cell must be 20 by 20, with its bottom-left corner transparent and no visible pure
  // magenta pixel. Cells the panes use must also have more than 8 opaque pixels, and raw bytes
  // unlike those of every other used cell.
  void cellsUsedByThePanesAreDrawnAndTransparentAround() {
    const QList<int> used = {kCellFolder, kCellFile, kCellSiteAttempting, kCellFileAttempting,
                             kCellSiteTransferring, kCellFileTransferring, kCellSitePermissionDenied,
                             kCellSiteConnectFailed, kCellSiteFileUnavailable, kCellUpArrow, kCellDot};
    QSet<QByteArray> seen;
    for (int cell = 0; cell < kStripCellCount; ++cell) {
      const QImage image = StripPixmap(cell).toImage().convertToFormat(QImage::Format_ARGB32);
      QCOMPARE(image.size(), QSize(20, 20));
      QCOMPARE(qAlpha(image.pixel(0, 19)), 0);  // the key colour became transparent
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
          QVERIFY(qAlpha(image.pixel(x, y)) == 0 || (image.pixel(x, y) & 0xffffff) != 0xff00ff);
      if (used.contains(cell)) {
        QVERIFY2(OpaquePixels(image) > 8, qPrintable(QString("cell %1 is empty").arg(cell)));
        const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        QVERIFY2(!seen.contains(bytes), qPrintable(QString("cell %1 looks like another").arg(cell)));
        seen.insert(bytes);
      }
    }
    // -1 and 32, one past the strip's last cell, give null pixmaps.
    QVERIFY(StripPixmap(-1).isNull());
    QVERIFY(StripPixmap(32).isNull());
  }

  // A pixel counts as green when its green is above 180 and its red below 120. That count must
  // strictly grow from level 0 to level 4.
  void loadIconsRiseWithTheLevel() {
    int previousGreen = -1;
    for (int level = 0; level <= 4; ++level) {
      const QImage icon = LoadLevelIcon(level).pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
      QCOMPARE(icon.size(), QSize(32, 32));
      int green = 0;
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) green += qGreen(icon.pixel(x, y)) > 180 && qRed(icon.pixel(x, y)) < 120;
      QVERIFY2(green > previousGreen, qPrintable(QString("level %1").arg(level)));
      previousGreen = green;
    }
    // Level 7 lies beyond the range and draws exactly like level 0.
    QCOMPARE(LoadLevelIcon(7).pixmap(32, 32).toImage(), LoadLevelIcon(0).pixmap(32, 32).toImage());
    const QList<QSize> sizes = ApplicationIcon().availableSizes();
    QVERIFY(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(256, 256)));
  }

  // mimeType keeps only the first type listed on the MimeType= line, the text before its first
  // ';'.
  void listFilesOpenInFerrow() {
    QString mimeType;
    for (const QString& line : ReadText(ResPath("ferrow.desktop")).split('\n')) {
      if (line.startsWith("MimeType=")) mimeType = line.mid(9).section(';', 0, 0);
      if (line.startsWith("Exec=")) QCOMPARE(line, QString("Exec=ferrow %U"));
      if (line.startsWith("Icon=")) QCOMPARE(line, QString("Icon=ferrow"));
    }
    QCOMPARE(mimeType, QString("application/x-ferrow-list"));

    // The MIME package as the desktop would find it once installed.
    QTemporaryDir dataHome;
    QVERIFY(QDir().mkpath(dataHome.filePath("mime/packages")));
    QVERIFY(QFile::copy(ResPath("mime/ferrow.xml"), dataHome.filePath("mime/packages/ferrow.xml")));
    // XDG_DATA_HOME is pointed at the temporary directory before the database is queried, so the
    // copied package under mime/packages is where the lookup looks.
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    // MatchExtension decides by the name alone, so queue.ftp need not exist on disk.
    const QMimeType type = QMimeDatabase().mimeTypeForFile("queue.ftp", QMimeDatabase::MatchExtension);
    QCOMPARE(type.name(), mimeType);
    QCOMPARE(type.comment(), QString("Ferrow download list"));
  }
};

#include "art_test.moc"
FERROW_GUI_TEST(ArtTest)
