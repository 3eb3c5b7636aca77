/** Hello world, for the start-up figures. */
public class StartupHello {
    public static void main(String[] args) {
        System.out.println("hello");
    }
}
