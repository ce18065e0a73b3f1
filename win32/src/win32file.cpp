// Placeholder; replaced by the Win32 file layer.
