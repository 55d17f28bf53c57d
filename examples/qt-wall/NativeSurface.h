// NativeSurface: a widget with a native X11 window of its own that the SDK draws into
// (its winId() is the "hWnd" of a request). Qt never paints it, so the SDK's pictures are
// not painted over; input events still reach the widget as usual.
#pragma once

#include <QWidget>

class NativeSurface : public QWidget {
 public:
  explicit NativeSurface(QWidget* parent = nullptr) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 90);
  }

 protected:
  QPaintEngine* paintEngine() const override { return nullptr; }
};
