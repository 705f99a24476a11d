// Writes Ferrow's art into the res/ folder given on the command line (the
// folder above this file by default). Run it through scripts/paint-art.sh
// after changing art_painter.cpp, and commit the files it writes.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "art_painter.h"

int main(int argc, char** argv) {
  const QString resDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(FERROW_RES_DIR);
  for (const ferrow::art::ArtFile& file : ferrow::art::AllArt()) {
    const QString path = QDir(resDir).filePath(file.path);
    QDir().mkpath(QFileInfo(path).path());
    bool written = false;
    if (!file.image.isNull()) {
      written = file.image.save(path, "PNG");
    } else {
      QFile out(path);
      written = out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(file.text.toUtf8()) >= 0;
    }
    if (!written) {
      std::fprintf(stderr, "paint-art: cannot write %s\n", qPrintable(path));
      return 1;
    }
    std::printf("%s\n", qPrintable(path));
  }
  return 0;
}
