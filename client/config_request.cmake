# The HTTP client and the configuration request.
