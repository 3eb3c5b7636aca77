package loaders;

/** Calls a define-class method of another class without declaring one. */
public class TestCaller {
    public static Class<?> call(TestLoader loader, String name, byte[] bytes) {
        return loader.defineDirect(name, bytes, 0, bytes.length);
    }
}
