# Shell state and status posting, the log and the event-log dump, the stall monitor.
