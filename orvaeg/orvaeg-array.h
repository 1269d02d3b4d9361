/*
 * orvaeg-array.h: growable arrays of fixed-size elements (OrvaegArray) and of pointers
 * (OrvaegPtrArray), the double-ended queue (OrvaegQueue) and the in-place quicksort.
 * Included by orvaeg.h; do not include directly. None of these is thread-safe.
 */
#ifndef ORVAEG_ARRAY_H
#define ORVAEG_ARRAY_H

ORVAEG_BEGIN_DECLS

/* data and len are public. Storage grows in steps of 64 elements. */
typedef struct {
	gchar *data;
	gint len;
	gboolean clear;
	guint element_size;
	gboolean zero_terminated;
	guint capacity;
} OrvaegArray;

/* pdata and len are public. Capacity is 0 or a power of two not below 16. */
typedef struct {
	gpointer *pdata;
	guint len;
	guint capacity;
} OrvaegPtrArray;

/* The queue owns its nodes, not the data. */
typedef struct {
	OrvaegList *head;
	OrvaegList *tail;
	guint length;
} OrvaegQueue;

OrvaegArray *orvaeg_g_array_new (gboolean zero_terminated, gboolean clear_, guint element_size);
OrvaegArray *orvaeg_g_array_sized_new (gboolean zero_terminated, gboolean clear_,
        guint element_size, guint reserved_size);
OrvaegArray *orvaeg_g_array_append_vals (OrvaegArray *array, gconstpointer data, guint len);
OrvaegArray *orvaeg_g_array_insert_vals (OrvaegArray *array, guint index_, gconstpointer data,
        guint len);
OrvaegArray *orvaeg_g_array_remove_index (OrvaegArray *array, guint index_);
OrvaegArray *orvaeg_g_array_remove_index_fast (OrvaegArray *array, guint index_);
void orvaeg_g_array_set_size (OrvaegArray *array, gint length);
gchar *orvaeg_g_array_free (OrvaegArray *array, gboolean free_segment);

#define orvaeg_g_array_append_val(a, v) orvaeg_g_array_append_vals ((a), &(v), 1)
#define orvaeg_g_array_insert_val(a, i, v) orvaeg_g_array_insert_vals ((a), (i), &(v), 1)
#define orvaeg_g_array_index(a, t, i) (((t *) (void *) (a)->data) [(i)])

OrvaegPtrArray *orvaeg_g_ptr_array_new (void);
OrvaegPtrArray *orvaeg_g_ptr_array_sized_new (guint reserved_size);
void orvaeg_g_ptr_array_add (OrvaegPtrArray *array, gpointer data);
void orvaeg_g_ptr_array_set_size (OrvaegPtrArray *array, gint length);
gpointer orvaeg_g_ptr_array_remove_index (OrvaegPtrArray *array, guint index);
gpointer orvaeg_g_ptr_array_remove_index_fast (OrvaegPtrArray *array, guint index);
gboolean orvaeg_g_ptr_array_remove (OrvaegPtrArray *array, gpointer data);
gboolean orvaeg_g_ptr_array_remove_fast (OrvaegPtrArray *array, gpointer data);
void orvaeg_g_ptr_array_foreach (OrvaegPtrArray *array, OrvaegFunc func, gpointer user_data);
void orvaeg_g_ptr_array_sort (OrvaegPtrArray *array, OrvaegCompareFunc compare);
void orvaeg_g_ptr_array_sort_with_data (OrvaegPtrArray *array, OrvaegCompareDataFunc compare,
        gpointer user_data);
gpointer *orvaeg_g_ptr_array_free (OrvaegPtrArray *array, gboolean free_seg);

#define orvaeg_g_ptr_array_index(array, index) ((array)->pdata [(index)])

OrvaegQueue *orvaeg_g_queue_new (void);
void orvaeg_g_queue_push_head (OrvaegQueue *queue, gpointer data);
void orvaeg_g_queue_push_tail (OrvaegQueue *queue, gpointer data);
gpointer orvaeg_g_queue_pop_head (OrvaegQueue *queue);
gboolean orvaeg_g_queue_is_empty (OrvaegQueue *queue);
void orvaeg_g_queue_foreach (OrvaegQueue *queue, OrvaegFunc func, gpointer user_data);
void orvaeg_g_queue_free (OrvaegQueue *queue);

void orvaeg_g_qsort_with_data (gpointer base, gsize nmemb, gsize size,
        OrvaegCompareDataFunc compare, gpointer user_data);

ORVAEG_END_DECLS

#endif /* ORVAEG_ARRAY_H */
