-- WirePlumber in a private session links streams to nodes and nothing else: no sound cards,
-- cameras or Bluetooth (those would look for devices and for the system bus).
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
