#pragma once
/*
 * logkit: the log-producer kit. A producer batches key/value logs for one logstore, compresses each batch
 * with LZ4 and posts it over HTTPS to "<endpoint>/logstores/<logstore>" with temporary credentials. The
 * wire form is written down in platform/logkit/README.md.
 *
 *   log_producer_env_init(0);
 *   log_producer_config* config = create_log_producer_config();
 *   log_producer_config_set_logstore(config, "client-sdk");
 *   ... endpoint, project, credentials, topic, tags, limits ...
 *   log_producer* producer = create_log_producer(config, on_send_done, on_refresh_token, user);
 *   log_producer_client* client = get_log_producer_client(producer, 0);
 *   log_producer_client_add_log(client, 4, "event_name", "launch", "result", "0");
 *   ...
 *   destroy_log_producer(producer);   // sends what is buffered, then frees producer and configuration
 *   log_producer_env_destroy();
 *
 * Environment: log_producer_env_init and log_producer_env_destroy count their users. Every successful
 * init is one user and every live producer is one more; the environment (libcurl's global state) is set
 * up with the first user and shut down after the last one is gone. A destroy without a matching init does
 * nothing, so a caller that destroys once per producer cannot shut the environment down under others.
 * create_log_producer fails while the environment has no user.
 *
 * Sending: each producer has one sender thread. Logs gather in an open batch that closes when it holds
 * packet_log_count logs, when the next log would take it past packet_log_bytes, or packet_timeout ms
 * after its first log (or at once on log_producer_client_flush). Closed batches are sent in order, one at
 * a time. Batches travel over HTTPS only, with peer and host verification: an endpoint without a scheme
 * or with "http://" is sent to with "https://" on the same host and port, whatever
 * log_producer_config_set_using_http says; any other scheme is refused (LOG_PRODUCER_SEND_BAD_ENDPOINT).
 *
 * Credentials: a batch is never sent without an access key id, secret and security token. Missing
 * credentials and an answer of 401 or 403 count as a refusal (LOG_PRODUCER_SEND_UNAUTHORIZED): the
 * sender calls the token-refresh callback with the producer's configuration and sends again: at once when
 * the callback changed the destination or the credentials (but not twice in a row), else after the
 * back-off. Network failures,
 * 429 and 5xx answers are retried after the back-off, which doubles from its initial value up to its
 * maximum and starts over after a success. Other 4xx answers drop the batch
 * (LOG_PRODUCER_SEND_DISCARD_ERROR). The send-done callback runs after every attempt.
 *
 * Buffer: every log counts against max_buffer_limit until its batch is sent or dropped. A log that does
 * not fit is dropped: log_producer_client_add_log answers LOG_PRODUCER_DROP_ERROR at once, never waits,
 * and the kit reports the drop through the diagnostic function (once when dropping starts, and the
 * number dropped once logs fit again).
 *
 * Shutdown: destroy_log_producer refuses new logs, closes the open batch and lets the sender try each
 * buffered batch once more, without back-off (a refusal gets one token refresh and one more try). Once a
 * batch fails then, it and every later one are dropped untried and reported with
 * LOG_PRODUCER_SEND_EXIT_DROPPED, so a dead network costs one attempt, not one per batch. Then it joins
 * the thread and frees the producer, its client and its configuration. It must not be called from the
 * producer's own callbacks.
 *
 * Threads: every function may be called from any thread. The configuration setters may be called while
 * the producer sends (the token-refresh callback does): they are guarded, and each send attempt takes
 * the logstore, endpoint, project and credentials as they are at its start. Topic, source, tags, limits
 * and back-off are taken when the producer is created. Both callbacks run on the producer's sender
 * thread, with no lock of the kit held, so they may call the configuration setters.
 *
 * Errors are result codes; the kit's own messages (never a credential) go to the diagnostic function set
 * with log_producer_env_set_diagnostic, and nowhere without one.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int log_producer_result;

#define LOG_PRODUCER_OK 0
#define LOG_PRODUCER_INVALID 1            /* bad arguments, no producer, environment down */
#define LOG_PRODUCER_DROP_ERROR 2         /* buffer full or producer shutting down: log dropped */
#define LOG_PRODUCER_SEND_NETWORK_ERROR 3 /* no answer (connection, TLS, time-out); retried */
#define LOG_PRODUCER_SEND_UNAUTHORIZED 4  /* no credentials, or 401/403; token refresh, retried */
#define LOG_PRODUCER_SEND_SERVER_ERROR 5  /* 429 or 5xx; retried */
#define LOG_PRODUCER_SEND_DISCARD_ERROR 6 /* another 4xx: the batch is dropped */
#define LOG_PRODUCER_SEND_BAD_ENDPOINT 7  /* endpoint empty or of a scheme other than http(s); retried */
#define LOG_PRODUCER_SEND_EXIT_DROPPED 8  /* still unsent when the producer was destroyed: dropped */

/* Levels of the diagnostic function, as the host's logging numbers them. */
#define LOG_PRODUCER_LEVEL_DEBUG 2
#define LOG_PRODUCER_LEVEL_INFO 3
#define LOG_PRODUCER_LEVEL_WARN 4
#define LOG_PRODUCER_LEVEL_ERROR 5

typedef struct log_producer_config log_producer_config;
typedef struct log_producer log_producer;
typedef struct log_producer_client log_producer_client;

/* After every send attempt: the configuration's logstore, the result, the uncompressed and compressed
 * batch sizes, the service's request id (empty when none) and an error text (empty on success). */
typedef void (*on_log_producer_send_done_function)(const char* config_name, log_producer_result result,
                                                   size_t log_bytes, size_t compressed_bytes,
                                                   const char* req_id, const char* error_message,
                                                   void* user_param);

/* When the service refused the credentials: set new ones on config (it is the producer's own). */
typedef void (*on_log_producer_refresh_token_function)(log_producer_config* config, void* user_param);

/* The kit's own messages. */
typedef void (*log_producer_diagnostic_function)(int level, const char* message, void* user);

/* ---- environment ---- */

/* Adds a user; the first one sets up libcurl. Any flag word is accepted. LOG_PRODUCER_OK, or
 * LOG_PRODUCER_INVALID when libcurl cannot be set up (no user is added then). */
log_producer_result log_producer_env_init(int32_t flags);
/* Removes a user added by log_producer_env_init; nothing when there is none. */
void log_producer_env_destroy(void);
/* The CA bundle for producers whose configuration names none; NULL or "" restores the system store. */
void log_producer_env_set_ca_file(const char* path);
/* Where the kit's messages go; NULL: nowhere. */
void log_producer_env_set_diagnostic(log_producer_diagnostic_function function, void* user);

/* ---- configuration ---- */

/* A fresh configuration: no logstore, endpoint, project or credentials; packet 1 MiB / 1024 logs /
 * 3000 ms; buffer 64 MiB; back-off 500 ms doubling to 60 s; one sender thread. */
log_producer_config* create_log_producer_config(void);
/* Frees a configuration that was not handed to create_log_producer. */
void destroy_log_producer_config(log_producer_config* config);

/* Texts are copied; NULL counts as "". Calls with a NULL configuration do nothing. */
void log_producer_config_set_logstore(log_producer_config* config, const char* logstore);
void log_producer_config_set_endpoint(log_producer_config* config, const char* endpoint);
void log_producer_config_set_project(log_producer_config* config, const char* project);
void log_producer_config_reset_security_token(log_producer_config* config, const char* access_key_id,
                                              const char* access_key_secret, const char* security_token);
/* Recorded only: credentialed batches always travel over HTTPS. */
void log_producer_config_set_using_http(log_producer_config* config, int32_t using_http);
void log_producer_config_set_topic(log_producer_config* config, const char* topic);
void log_producer_config_set_source(log_producer_config* config, const char* source);
/* One tag per call, kept in call order. */
void log_producer_config_add_tag(log_producer_config* config, const char* key, const char* value);
/* Values of 0 or less are ignored. */
void log_producer_config_set_packet_log_bytes(log_producer_config* config, int32_t bytes);
void log_producer_config_set_packet_log_count(log_producer_config* config, int32_t count);
void log_producer_config_set_packet_timeout(log_producer_config* config, int32_t milliseconds);
void log_producer_config_set_max_buffer_limit(log_producer_config* config, int64_t bytes);
/* Only one sender thread per producer: any value is taken as 1. */
void log_producer_config_set_send_thread_count(log_producer_config* config, int32_t count);
/* Back-off between retries: initial delay (at least 1 ms) doubling up to the maximum, in milliseconds. */
void log_producer_config_set_retry_backoff(log_producer_config* config, int32_t initial_ms, int32_t max_ms);
/* The CA bundle of this producer; "" (the default): the environment's. */
void log_producer_config_set_ca_file(log_producer_config* config, const char* path);
/* Time-outs of one HTTP exchange: connection and whole transfer (milliseconds; defaults 10 s, 60 s). */
void log_producer_config_set_net_timeout(log_producer_config* config, int32_t connect_ms, int32_t total_ms);

/* ---- producer ---- */

/* A producer and its sender thread. Takes the configuration over in every case: on failure (NULL
 * configuration, empty logstore or endpoint, environment without user) it is freed and NULL returned.
 * Either callback may be NULL. */
log_producer* create_log_producer(log_producer_config* config, on_log_producer_send_done_function send_done,
                                  on_log_producer_refresh_token_function refresh_token, void* user_param);
/* See "Shutdown" above. NULL does nothing. */
void destroy_log_producer(log_producer* producer);

/* The producer's client (name is not used; pass 0). NULL for a NULL producer. Lives as long as the
 * producer. */
log_producer_client* get_log_producer_client(log_producer* producer, const char* name);

/* Adds one log of kv_count texts, keys and values alternately (kv_count even, at most 2048), each a
 * zero-terminated UTF-8 text that is copied. LOG_PRODUCER_OK, LOG_PRODUCER_INVALID (NULL client, odd or
 * negative count, a NULL text) or LOG_PRODUCER_DROP_ERROR. Never waits for the network. */
log_producer_result log_producer_client_add_log(log_producer_client* client, int32_t kv_count, ...);
/* The same with the texts in an array. */
log_producer_result log_producer_client_add_log_array(log_producer_client* client, int32_t kv_count,
                                                      const char* const* texts);
/* Closes the open batch now so the sender takes it without waiting for the packet time-out. */
log_producer_result log_producer_client_flush(log_producer_client* client);

#ifdef __cplusplus
}
#endif
