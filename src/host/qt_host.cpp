// Qt host: filled in with the device spine.
