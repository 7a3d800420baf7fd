/* Symbol visibility for the public C interface of libabic. */
#ifndef ABIC_EXPORT_H
#define ABIC_EXPORT_H

#if defined(_WIN32)
#if defined(ABIC_BUILDING_SHARED)
#define ABIC_API __declspec(dllexport)
#elif defined(ABIC_USING_SHARED)
/* Importing lets DLL users reach exported data such as Q_table directly; static builds define
   neither macro. */
#define ABIC_API __declspec(dllimport)
#else
#define ABIC_API
#endif
#else
/* Keeps the symbol exported even under -fvisibility=hidden. */
#define ABIC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
/* Without C linkage, C++ name mangling would stop C callers linking. */
#define ABIC_EXTERN_C_BEGIN extern "C" {
#define ABIC_EXTERN_C_END }
#else
#define ABIC_EXTERN_C_BEGIN
#define ABIC_EXTERN_C_END
#endif

#endif
