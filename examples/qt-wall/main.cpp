// qt-wall: a video wall on Qt 6 Widgets, the host program to start from when embedding
// the SDK in a Qt application.
//   qt-wall --server HOST:PORT [--columns N] [--pages N] [--playback DEVICE/INDEX]
//           [--screenshot FILE.png --seconds N] DEVICE/INDEX...
#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QTimer>

#include <cstdio>

#include "PlaybackPane.h"
#include "VideoWall.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("A video wall of live channels and a recording, drawn by the mx_video SDK.");
  parser.addHelpOption();
  QCommandLineOption server("server", "the platform server", "HOST:PORT");
  QCommandLineOption columns("columns", "views per row (default 2)", "N", "2");
  QCommandLineOption pages("pages", "spread the channels over N pages, a tab each (default 2)", "N", "2");
  QCommandLineOption playback("playback", "play the first recording of a channel", "DEVICE/INDEX");
  QCommandLineOption screenshot("screenshot", "save the window as a PNG after --seconds and quit", "FILE");
  QCommandLineOption seconds("seconds", "quit after N seconds", "N");
  parser.addOptions({server, columns, pages, playback, screenshot, seconds});
  parser.addPositionalArgument("channels", "live channels as DEVICE/INDEX", "DEVICE/INDEX...");
  parser.process(app);

  QString address = parser.value(server);
  int colon = address.lastIndexOf(':');
  int port = colon > 0 ? address.mid(colon + 1).toInt() : 0;
  if (port <= 0 || parser.positionalArguments().isEmpty()) parser.showHelp(2);

  VideoWall wall(address.left(colon), port, parser.positionalArguments(), qMax(1, parser.value(columns).toInt()),
                 parser.value(pages).toInt());
  wall.resize(1280, 720);
  wall.show();
  wall.playAll();
  if (parser.isSet(playback)) {
    QString channel = parser.value(playback);
    wall.playback()->searchAndPlay(channel.section('/', 0, 0), channel.section('/', 1, 1).toInt());
  }
  if (parser.isSet(seconds)) {
    QTimer::singleShot(qRound(parser.value(seconds).toDouble() * 1000), &app, [&] {
      if (parser.isSet(screenshot)) {
        // Grabbed from the X server: the SDK's pictures are in the native child windows.
        QPixmap shot = wall.screen()->grabWindow(wall.winId());
        bool saved = shot.save(parser.value(screenshot));
        std::fprintf(stderr, "qt-wall: screenshot %s%s\n", qPrintable(parser.value(screenshot)), saved ? "" : " failed");
      }
      app.quit();
    });
  }
  return app.exec();
}
