package ajapp;

/** An application woven at load time by AspectJ: the aspect traces calls of work(). */
public class Main {
    public static void main(String[] args) {
        System.out.println("service " + new Service().work());
        System.out.println("other " + new Other().work());
        System.out.println("end");
    }
}
