// The two requests of the request loop that drive the page pipeline:
// SANE_NET_START (handleStart) and SANE_NET_CANCEL (handleCancel). Each reads
// its request fields from the request channel after the procedure number and
// writes its whole reply; the loop flushes it.
#pragma once

// SANE_NET_START: starts the first page on the device and hands it to the
// pipeline, or, while a batch runs, releases the next page that the reader
// has already started. Replies status, the data pipe's write end (-1 when
// there is none), the byte-order word 0x1234 and a NULL resource, once the
// page's parameters are published (or at once on an error).
void handleStart();

// SANE_NET_CANCEL: stops the pipeline's page, waits until every stage is
// idle, then cancels on the device. Replies the word 0.
void handleCancel();
