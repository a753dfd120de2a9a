"""scanlist-batch: converts many recordings with scanlist, several at a time,
each in a run directory of its own."""
