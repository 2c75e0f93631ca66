#include <freerdp/codec/color.h>
#include <freerdp/gdi/gdi.h>

#include <span>

#include "rdp/session/frames/rdp_desktop_pixels.hpp"
#include "rdp/session/freerdp/rdp_freerdp_session.hpp"

namespace talvik::rdp {

// The stack decodes an uncompressed 32-bit bitmap through its generic colour conversion, one
// call per pixel, into a bitmap of its own, copies that once more and then blits it onto the
// desktop: on a full-screen update that costs more than everything else of the client together.
// Such bitmaps are drawn straight onto the desktop here, opaque, and their areas marked as
// changed; every other kind (compressed, other depths) goes to the stack, in the update's order.
BOOL FreerdpSession::on_bitmap_update(rdpContext* context, const BITMAP_UPDATE* update) {
    auto* self =
        context != nullptr ? reinterpret_cast<FreerdpClientContext*>(context)->session : nullptr;
    if (self == nullptr || update == nullptr || self->stack_bitmap_update_ == nullptr) {
        return FALSE;
    }
    for (UINT32 i = 0; i < update->number && update->rectangles != nullptr; ++i) {
        const BITMAP_DATA& bitmap = update->rectangles[i];
        if (self->draw_bitmap(bitmap)) continue;
        BITMAP_UPDATE single = *update;
        single.count = 1;
        single.number = 1;
        single.rectangles = const_cast<BITMAP_DATA*>(&bitmap);
        if (!self->stack_bitmap_update_(context, &single)) return FALSE;
    }
    return TRUE;
}

bool FreerdpSession::draw_bitmap(const BITMAP_DATA& bitmap) {
    rdpGdi* gdi = instance_->context->gdi;
    // The stack's own drawing honours a clipping region; so does it here, by leaving it the
    // bitmap whenever one is set.
    if (gdi == nullptr || gdi->primary_buffer == nullptr || gdi->primary == nullptr ||
        gdi->primary->hdc == nullptr || gdi->dstFormat != PIXEL_FORMAT_RGBA32 || gdi->width <= 0 ||
        gdi->height <= 0 ||
        (gdi->primary->hdc->clip != nullptr && !gdi->primary->hdc->clip->null)) {
        return false;
    }
    if (bitmap.compressed || bitmap.bitsPerPixel != 32 || bitmap.bitmapDataStream == nullptr ||
        bitmap.destRight < bitmap.destLeft || bitmap.destBottom < bitmap.destTop) {
        return false;
    }
    const DesktopPixels desktop{gdi->primary_buffer, gdi->stride,
                                static_cast<std::uint32_t>(gdi->width),
                                static_cast<std::uint32_t>(gdi->height)};
    const BottomUpBitmap source{
        std::span<const std::uint8_t>(bitmap.bitmapDataStream, bitmap.bitmapLength), bitmap.width,
        bitmap.height};
    const std::optional<DirtyRect> drawn = draw_bottom_up_bitmap(
        desktop, source, bitmap.destLeft, bitmap.destTop, bitmap.destRight - bitmap.destLeft + 1,
        bitmap.destBottom - bitmap.destTop + 1);
    if (!drawn) return false;  // too few bytes: the stack refuses it as it always has
    if (drawn->width != 0 && drawn->height != 0) {
        dirty_.push_back(PaintedRect{drawn->x, drawn->y, drawn->width, drawn->height});
    }
    return true;
}

}  // namespace talvik::rdp
