#pragma once
// ZBarReaderView: the camera barcode-scanner view. While started, it runs the camera, shows its picture and
// hands its frames, limited to the scan crop, to its zbar image scanner on a worker queue, one at a time:
// frames that come while one is being scanned are dropped. The delegate hears, on the main thread, once the
// camera delivers and of every frame in which symbols were found. Without camera access, without a camera,
// or with a camera that does not start or fails, the view runs but shows and reads nothing.
//
// The scan crop is normalised (0 to 1) to the camera frame as the sensor delivers it: its x axis runs down
// the portrait screen and its y axis from the screen's right edge to its left. The default is the whole
// frame.
#include <memory>

#include "capture/ZBarImageScanner.h"
#include "uikit/UIView.h"
#include "uikit/UIViewController.h"

class AVCaptureDevice;
class AVCaptureDeviceStream;
class UIImage;
class ZBarReaderView;

class ZBarReaderViewDelegate {
public:
    virtual ~ZBarReaderViewDelegate() = default;
    virtual void readerViewDidStart(ZBarReaderView& /*readerView*/) {}
    virtual void readerViewDidReadSymbols(ZBarReaderView& /*readerView*/, const ZBarSymbolSet& /*symbols*/,
                                          const std::shared_ptr<UIImage>& /*image*/) {}
};

class ZBarReaderView : public UIView {
public:
    explicit ZBarReaderView(std::shared_ptr<ZBarImageScanner> scanner);
    ~ZBarReaderView() override;

    const std::shared_ptr<ZBarImageScanner>& scanner() const { return scanner_; }
    // Held weakly.
    std::shared_ptr<ZBarReaderViewDelegate> readerDelegate() const { return delegate_.lock(); }
    void setReaderDelegate(const std::shared_ptr<ZBarReaderViewDelegate>& d) { delegate_ = d; }

    CGRect scanCrop() const { return scanCrop_; }
    void setScanCrop(CGRect crop);
    // The same crop in the upright frame's normalised coordinates (x right, y down), clipped to the frame.
    CGRect uprightScanCrop() const;

    // Turns the preview to the interface orientation (remembered; the stand-in's frames are upright).
    void willRotateToInterfaceOrientation(UIInterfaceOrientation orientation, double duration);
    UIInterfaceOrientation previewOrientation() const { return orientation_; }

    void start();
    void stop();
    bool isRunning() const { return running_; }
    // Whether the camera runs for the view (started, with a camera and access to it, and not failed).
    bool isCameraRunning() const { return cameraRunning_; }

    // The camera the view uses: the default video device, or null when there is none.
    std::shared_ptr<AVCaptureDevice> device() const;

    void drawRect(CGRect rect) override;
    // While the camera runs the view shows its live picture: redrawn at the camera's pace.
    double clockFrameInterval() const override;

private:
    // What the camera's and the scanner's threads share with the view for one start; never the view itself,
    // whose end there would stop the camera from its own thread.
    struct FrameTap;
    static void scanFrame(const std::shared_ptr<FrameTap>& tap, const std::shared_ptr<UIImage>& frame);
    void deliver(const std::shared_ptr<FrameTap>& tap, std::vector<ZBarSymbol> symbols, std::shared_ptr<UIImage> frame);
    void cameraFailed(const std::shared_ptr<FrameTap>& tap);

    std::shared_ptr<ZBarImageScanner> scanner_;
    std::weak_ptr<ZBarReaderViewDelegate> delegate_;
    CGRect scanCrop_ = CGRectMake(0, 0, 1, 1);
    UIInterfaceOrientation orientation_ = UIInterfaceOrientation::Portrait;
    mutable std::shared_ptr<AVCaptureDevice> device_;
    bool running_ = false;
    bool cameraRunning_ = false;
    std::shared_ptr<FrameTap> tap_;
    std::shared_ptr<AVCaptureDeviceStream> stream_;
};
