// The create-array page ("createarray.xml" with "createarray.xsl", or "quickconfig.xsl" when the
// request has a `quick` parameter): the candidate disks, the levels the driver offers numbered in
// a fixed order with their member limits, cache policies per level, block-size range and the
// optional features (variable sector size, disk cache policy, SSD cache, DV mode).
// Threads: a web connection thread under the dispatch lock. Changes nothing; the returned
// document is new and owned by the caller.
#pragma once

class HttpRequest;
class PageDocument;
class WebGuiHandler;

PageDocument* ShowCreateArray(WebGuiHandler* handler, HttpRequest* request);
