// Placeholder until the X11 back end lands: a renderer that has no device.
#include "player/render/D3DRender.h"

namespace VXA {

CD3DRender::CD3DRender(void* hw) : hwContext(hw) {}
CD3DRender::~CD3DRender() {}
int CD3DRender::FindInfo(WindowId w) {
  window = w;
  return 0;
}
int CD3DRender::CreateOffScreen(int w, int h) {
  width = w;
  height = h;
  return window == 0 ? 0 : -1;
}
HRESULT_T CD3DRender::Draw(const uint8_t*) { return -1; }
HRESULT_T CD3DRender::DrawHw() { return -1; }
HRESULT_T CD3DRender::DrawSurface(void*) { return -1; }
void CD3DRender::SetOSD(int index, int x, int y, int32_t color, const char* text) {
  if (index < 0 || index > 3) return;
  OsdEntry& e = osd[index];
  e.text = text ? text : "";
  e.visible = !e.text.empty();
  if (color != -1) e.color = color;
  e.x = x;
  e.y = y;
}
void CD3DRender::ReleaseDevice() {}
void* CD3DRender::AcquireDevice() { return nullptr; }
HRESULT_T CD3DRender::TestDevice(void*) { return kDeviceNotReset; }
const uint8_t* CD3DRender::GetPicture() const { return nullptr; }

}  // namespace VXA
