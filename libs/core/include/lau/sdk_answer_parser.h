#pragma once
// lau::SdkAnswerParser: turns an answer of the publisher's SDK service into a coded result. Handed to
// httpmgr::HttpManager as its answer parser, which calls it for status 200 and 204 only.
//
//   {"data":{...}}                                 -> code 0, data = the whole answer
//   {"result":{"code":7,"msg":"x"},...}            -> code 7, msg "x", data = the whole answer
//   {"result":"fine"}                              -> code 0, msg "fine", data = the whole answer
//   {"error":{"code":9,"msg":"y"}}                 -> code 9, msg "y", data null
//   {"error":{"code":9,"message":"y"}}             -> code 9, msg "y", data null
//   {"error":{"code":0,"message":""},...}          -> code 0, msg empty, data = the whole answer
//   {"error":"x"} or {"error":{"msg":"y"}}          -> code 0, msg empty, data = the whole answer
//   "null"                                         -> code 0, data null
//   empty, not JSON, not an object (an array, a number), or a member of the wrong type
//                                                  -> code 1000002, msg = the JSON library's text
//
// A result code of 0 always comes with the whole answer as data. The parsed answer is logged at level 2 ("RES
// =>", secrets redacted). Stateless; any thread; never throws.

#include <string>

#include "httpmgr/data_wrapper.h"

namespace lau {

httpmgr::DataWrapper SdkAnswerParser(int status, const std::string& body);

}  // namespace lau
