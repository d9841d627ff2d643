# The digest check, the payload cache and download, and the payload start.
