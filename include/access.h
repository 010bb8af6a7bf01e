#ifndef ACCESS_H
#define ACCESS_H

// The crypto-card problem page; soft key 1 runs retry.
void crypto_failure(const char* pcLine1, const char* pcLine2, int (*retry)(void*));

#endif
