// Window capture under X11 for `editor --png`: a hosted editor draws into its own child window,
// so its picture can only be read back from the X server (Xvfb on a headless machine).

#include "HostTool.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace host
{
namespace
{
// Xlib's default handler exits the process on any error, including the harmless BadAtom and
// BadWindow errors seen without a window manager; JUCE installs its own quiet handler only in
// real applications.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

int shiftOf (unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}
} // namespace

void prepareX11 (bool willGrab)
{
    // Must run before any display connection is opened: the plug-in's and the host's JUCE copies
    // both talk to the X server from this process.
    if (willGrab)
    {
        XInitThreads();
        XSetErrorHandler (ignoreXError);
    }
}

bool x11DisplayAvailable()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
    return true;
}

juce::Image grabX11Window (void* windowHandle, int width, int height)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        throw ToolError ("cannot open the X display");

    const auto window = (Window)(juce::pointer_sized_uint)windowHandle;
    XSync (display, False);

    XWindowAttributes attributes{};
    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
    {
        XCloseDisplay (display);
        throw ToolError ("the editor's window is not on screen");
    }

    auto* image = XGetImage (display, window, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (image == nullptr)
    {
        XCloseDisplay (display);
        throw ToolError ("cannot read the editor's window");
    }

    const auto redShift = shiftOf (image->red_mask), greenShift = shiftOf (image->green_mask),
               blueShift = shiftOf (image->blue_mask);
    const auto redMax = image->red_mask >> redShift, greenMax = image->green_mask >> greenShift,
               blueMax = image->blue_mask >> blueShift;

    juce::Image picture (juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto pixel = XGetPixel (image, x, y);
            auto channel = [pixel] (unsigned long mask, int shift, unsigned long max)
            { return (juce::uint8) (max == 0 ? 0 : ((pixel & mask) >> shift) * 255 / max); };
            picture.setPixelAt (x, y,
                                juce::Colour (channel (image->red_mask, redShift, redMax),
                                              channel (image->green_mask, greenShift, greenMax),
                                              channel (image->blue_mask, blueShift, blueMax)));
        }
    }

    XDestroyImage (image);
    XCloseDisplay (display);
    return picture;
}
} // namespace host
