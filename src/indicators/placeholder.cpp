// Intentionally empty until the library gets its first source.
