-- No Bluetooth in a private session: it needs the system bus.
bluez_monitor.enabled = false
