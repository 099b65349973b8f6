#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYUIKITAXUTILS_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYUIKITAXUTILS_H_

// The accessibility-state utility. This platform gathers no accessibility
// state: the cache always counts as ready and there is nothing to fill.
class TLYUIKitAXUtils {
 public:
  static TLYUIKitAXUtils& sharedInstance();

  bool isCacheInitialized() const { return true; }
  void initializeCache() {}

 private:
  // initPrivate
  TLYUIKitAXUtils() = default;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYUIKITAXUTILS_H_
